#ifndef VANTORIX_SERVER_SERVERACCOUNT_H
#define VANTORIX_SERVER_SERVERACCOUNT_H

#include <string>

// One account on the firmware server.
struct ServerAccount
{
    std::string m_strPassword;
    std::string m_strDirectory;  // changed into right after login
    std::string m_strUser;
    std::string m_strHost;       // "name", "name:port" or "[v6 address]:port"; port 21 by default
    bool m_bPassive = true;      // the data connection is always passive
};

#endif
