#ifndef VANTORIX_TESTS_PORTFEEDER_H
#define VANTORIX_TESTS_PORTFEEDER_H

// A line channel connected, as COM1, to a real pseudo-terminal whose far end
// the test plays: it answers the search's pings, and whatever a test feeds is
// written to the far end and collected by the channel's own Poll, so the
// decoder reads a receive buffer that the real channel filled.
#include "link/CPort.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

class CPortFeeder
{
public:
    static const int FEED_PORT = 0;               // COM1: the search tries it first
    // Bytes cross a pty in microseconds, but a machine busy with other builds
    // has delayed them by seconds: the bound only ends a failing test.
    static const int WAIT_MS = 30000;

    CPortFeeder() : m_iMaster(-1), m_iSlave(-1), m_bConnected(false)
    {
        m_iMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_iMaster < 0 || grantpt(m_iMaster) != 0 || unlockpt(m_iMaster) != 0)
            return;
        const char* pszSlave = ptsname(m_iMaster);
        if (pszSlave == nullptr)
            return;
        m_strSlave = pszSlave;
        fcntl(m_iMaster, F_SETFL, fcntl(m_iMaster, F_GETFL) | O_NONBLOCK);
        // Held open for the whole test: it keeps the terminal alive while the
        // search closes the port, and shows when sent bytes have arrived.
        m_iSlave = open(m_strSlave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_iSlave < 0)
            return;
        m_port.GetPorts().SetFixed(FEED_PORT + 1, m_strSlave);

        // The search: open, ping, and five "PING OK\n" answers in a row.
        for (int iStep = 0; iStep < 2 * CPort::PING_REPLIES_NEEDED + 2 && !m_bConnected; ++iStep)
        {
            if (m_port.FindUnit())
            {
                m_bConnected = m_port.Reopen();
                break;
            }
            DrainMaster();
            if (!WriteAll("PING OK\n") || !WaitReadable())
                break;
        }
        DrainMaster();
    }

    virtual ~CPortFeeder()
    {
        m_port.Close();
        if (m_iSlave >= 0)
            close(m_iSlave);
        if (m_iMaster >= 0)
            close(m_iMaster);
    }

    CPortFeeder(const CPortFeeder&) = delete;
    CPortFeeder& operator=(const CPortFeeder&) = delete;

    bool IsConnected() const { return m_bConnected; }
    CPort& Port() { return m_port; }

    // Sends the bytes from the unit's end and polls until the channel's receive
    // buffer holds all of them; false if they did not arrive in time.
    bool Feed(const std::string& strBytes)
    {
        if (!m_bConnected)
            return false;
        const size_t uTarget = size_t(m_port.GetRxLength()) + strBytes.size();
        size_t uWritten = 0;
        while (size_t(m_port.GetRxLength()) < uTarget)
        {
            if (uWritten < strBytes.size())
            {
                const ssize_t iCount = write(m_iMaster, strBytes.data() + uWritten, strBytes.size() - uWritten);
                if (iCount > 0)
                    uWritten += size_t(iCount);
            }
            if (!WaitReadable() || !m_port.Poll())
                return false;
        }
        return size_t(m_port.GetRxLength()) == uTarget;
    }

private:
    bool WaitReadable()
    {
        pollfd fd = {m_iSlave, POLLIN, 0};
        return poll(&fd, 1, WAIT_MS) == 1 && (fd.revents & POLLIN) != 0;
    }

    bool WriteAll(const std::string& str)
    {
        return write(m_iMaster, str.data(), str.size()) == ssize_t(str.size());
    }

    // The channel's pings and commands arrive here; the tests do not need them.
    void DrainMaster()
    {
        char acBuffer[256];
        while (read(m_iMaster, acBuffer, sizeof(acBuffer)) > 0)
        {
        }
    }

    int m_iMaster;
    int m_iSlave;
    std::string m_strSlave;
    bool m_bConnected;
    CPort m_port;
};

#endif
