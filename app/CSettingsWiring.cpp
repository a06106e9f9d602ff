#include "app/CSettingsWiring.h"

#include "app/CSettings.h"
#include "workflow/CReflashControl.h"

#include "vantorix_version.h"

namespace
{
// The application version the catalogue and the log header see.
const float APP_VERSION = VANTORIX_VERSION_NUMBER;
const char* const FIRMWARE_DIRECTORY = "firmware";
const char* const FIRMWARE_USER = "firmware";
const char* const LOG_DIRECTORY = "usr/log";
}

void CSettingsWiring::Apply(const CSettings& settings, CReflashControl& control)
{
    control.SetLinks(settings.GetDriverDownloadUrl(), settings.GetSupportUrl());
    CPortTable& ports = control.GetPort().GetPorts();
    for (int i = 0; i < CSettings::NUM_PORTS; ++i)
        ports.SetFixed(i + 1, settings.GetPortPath(i));

    CFirmwareServer& server = control.GetServer();
    server.SetAppVersion(APP_VERSION);
    ServerAccount firmware;
    firmware.m_strHost = settings.GetHost();
    firmware.m_strDirectory = FIRMWARE_DIRECTORY;
    firmware.m_strUser = FIRMWARE_USER;
    firmware.m_strPassword = settings.GetFirmwarePassword();
    server.SetFirmwareAccount(firmware);
    ServerAccount log;
    log.m_strHost = settings.GetHost();
    log.m_strDirectory = LOG_DIRECTORY;
    log.m_strUser = settings.GetLogUser();
    log.m_strPassword = settings.GetLogPassword();
    server.SetLogAccount(log);
    server.SetTls(settings.GetTls() == "off"    ? CFtpTransfer::TLS_OFF
                  : settings.GetTls() == "auto" ? CFtpTransfer::TLS_AUTO
                                                : CFtpTransfer::TLS_REQUIRED);
    server.SetSettingsFile(settings.GetPath());
    server.SetTrustedCa(settings.GetCaPem(), settings.GetCaProblem());
    // The maker's signatures (docs/signing.md): required once a key is set.
    server.SetSignatureKeys(settings.RequiresSignatures(), settings.GetPublicKeys());
}
