#ifndef VANTORIX_WORKFLOW_CONTROLCONSTANTS_H
#define VANTORIX_WORKFLOW_CONTROLCONSTANTS_H

// Time-outs, pacing, texts and unit commands of the update controller, shared
// by the sources its phases, screens and programming steps are split into.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Time-outs in milliseconds; the countdown holds them as steps of the
// interval in force when they are set.
const int SERVER_TIMEOUT_MS = 10000;
const int VERSIONS_TIMEOUT_MS = 60000;
const int HANDSHAKE_GIVEN_UP_TIMEOUT_MS = 120000;
const int CONTINUE_TIMEOUT_MS = 120000;
const int AFTER_LINK_TEST_TIMEOUT_MS = 30000;
const int SENSOR_TRANSFER_TIMEOUT_MS = 300000;
// These are counted in steps of FAST_INTERVAL_MS (by the clock while a
// transfer steps faster), whatever the interval.
const int LINK_TEST_STEPS = 2000;
const int LSS_TRANSFER_STEPS = 18000;
const int HANDSET_TRANSFER_STEPS = 45000;
const int COMPLETION_WAIT_STEPS = 30;
// A transfer that confirms no block (or a boot loader that gives no answer)
// for this long is given up; the countdowns above stay the outer bound.
const long long NO_PROGRESS_MS = 180000;

const int NORMAL_INTERVAL_MS = 1000;
// The step the programming's countdowns are counted in: while a transfer runs
// its steps come every TRANSFER_INTERVAL_MS, and the countdown and the
// lost-link count go on counting steps of this length by the clock.
const int FAST_INTERVAL_MS = 100;
// The shortest step interval while the link test or a module's transfer
// talks to the unit: once the awaited reply can have arrived (the bytes on the
// wire at 9600 baud), it is acted on within this long after its last byte,
// instead of at the next 100 ms step. A step without a reply is one read of
// the port.
const int TRANSFER_INTERVAL_MS = 2;
// While a phase waits on the server, its steps come this often: each moves
// the server operation on without waiting. An operation is a dozen or so
// exchanges with the server, each moved on only at a step: at 100 ms they
// made a complete update 9 s (6.5 %) longer, at 10 ms the wait follows the
// server's replies.
const int SERVER_POLL_INTERVAL_MS = 10;
// The LSS Module reboots the unit; with the Handset still to do, the first
// wait for its report is one long step.
const int LSS_REBOOT_INTERVAL_MS = 10000;

const int HANDSHAKE_ATTEMPTS = 30;
// s_iAttempts runs 8, 9, 10, 11: a version request every fourth step.
const int VERSION_REQUEST_AT = 11;
const int VERSION_REQUEST_RESTART = 8;
const int PAGE_REQUEST_AT = 10;
const int LOWEST_BAD_BATTERY = 9;
const int LINK_TEST_PACKETS = 99;   // the test ends above this many answers
const int LINK_TEST_MIN_GOOD = 15;  // and fails with this many good ones or fewer
const int PING_EVERY_STEPS = 4;
const int PING_ROUNDS_DONE = 3;
// A version reply that brings no byte for this long is given up.
const int REPLY_IDLE_MS = 3000;
const int BOOT_RECORD_LENGTH = 10;

const int PROGRESS_SERVER = 20;
const int PROGRESS_EVALUATED = 40;
const int PROGRESS_LSS_REFLASH = 60;
const int PROGRESS_FULL = 100;

// From the last part's end until the unit's versions are read back.
const char* const CHECKING_INSTRUCTION = "Checking the update: reading\nthe unit's versions (10-30 s).\nDO NOT DISCONNECT";
const char* const COMPLETE_INSTRUCTION = "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit";
const char* const COMMON_INSTRUCTION = "Switch on VANTORIX and connect\nto PC via Beamlink/USB cable...";

const char* const SERVER_HELP =
    "> Ensure your PC still has internet access?\n"
    "> If your PC is OK, there may be a problem with the firmware server\n"
    "      (contact dealer)";
const char* const NO_UPDATE_HELP =
    "> No software update available - unsupported version or\n"
    "    reprogramming software out-of-date.";
const char* const LIGHT_HELP =
    "> Check that there is no bright light shining on the LSS Module Beamlink port\n"
    "    (any direct light can interfere with the technology)\n"
    "> Try again or return to dealer.";
const char* const VERSIONS_HELP =
    "Check the 'Versions' tab for details of your VANTORIX software. An indication is given for Handset, LSS "
    "Module and Sensor Module whether an update is available. ";
const char* const CONTINUE_HELP =
    "New software is available for your VANTORIX. Review the changes in the 'Changes' tab and press CONTINUE on "
    "the Handset or Exit this application. If Exit, exit first then select DON'T UPDATE on the Handset.";
// The history's cause for parts offered whose update was never started.
const char* const OFFER_NOT_TAKEN = "offer not taken";
const char* const DO_NOT_DISCONNECT = "***DO NOT DISCONNECT***";

// Unit commands of the workflow itself.
const char* const CMD_LSS_REFLASH = "**F";
const char* const CMD_VERSION_SHORT = "**V";
const char* const CMD_VERSION_LONG = "#VERNOA\n";
const char* const CMD_REFLASH_PAGE = "**R";
const char* const CMD_HANDSET_BOOT = "**H";
const char* const CMD_PING = "#PING\n";
const char* const CMD_DONE = "**S";

// A version in hundredths as the catalogue and the unit write it ("4.20").
inline std::string HundredthsText(long lHundredths)
{
    char acText[32];
    std::snprintf(acText, sizeof(acText), "%ld.%02ld", lHundredths / 100, lHundredths % 100);
    return acText;
}

// True when pPattern occurs in the bytes from the first cFirst on.
inline bool FindFrom(const char* pBytes, int iLength, char cFirst, const char* pPattern)
{
    if (iLength <= 0)
        return false;
    const char* pEnd = pBytes + iLength;
    const char* pFirst = static_cast<const char*>(std::memchr(pBytes, cFirst, size_t(iLength)));
    if (!pFirst)
        return false;
    const char* pPatternEnd = pPattern + std::strlen(pPattern);
    return std::search(pFirst, pEnd, pPattern, pPatternEnd) != pEnd;
}
}

#endif
