#ifndef VANTORIX_SERVER_CTLSHOSTMEMORY_H
#define VANTORIX_SERVER_CTLSHOSTMEMORY_H

#include <set>
#include <string>

// The hosts that have spoken TLS with this PC, as a browser keeps the sites
// that must use HTTPS: once a host has been reached over TLS, a later
// connection to it that is offered no TLS (someone on the path said no) is
// refused instead of going on in clear. One host name (lower case) a line in
// a file private to the user, next to the service history:
// $XDG_DATA_HOME/vantorix-reflash/tls-hosts.txt (by default under
// ~/.local/share), on Windows %LOCALAPPDATA%\vantorix-reflash\tls-hosts.txt.
// A file that is not the user's own regular file, or that others may change,
// is not believed: every host then counts as known (TLS is required), so that
// another user cannot take a host off the list.
class CTlsHostMemory
{
public:
    // A list of this size is not one the tool wrote.
    static const size_t MAX_FILE_BYTES = 64 * 1024;

    CTlsHostMemory();
    virtual ~CTlsHostMemory();

    // "" when neither the variable nor a home folder is known.
    static std::string DefaultPath();

    // Reads the list at strPath (missing: empty). False when the file cannot
    // be believed (GetProblem says why; every host then counts as known).
    bool Load(const std::string& strPath);
    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetProblem() const { return m_strProblem; }

    bool Knows(const std::string& strHost) const;
    // Adds the host and appends it to the file (its folder made private when
    // missing); false when it could not be stored (GetProblem says why; it is
    // still known for this run).
    bool Remember(const std::string& strHost);

    // The key a host setting is kept under: the name without a port, lower case.
    static std::string Key(const std::string& strHost);

private:
    std::string m_strPath;
    std::string m_strProblem;
    std::set<std::string> m_setHosts;
    bool m_bAll;  // the file could not be believed
};

#endif
