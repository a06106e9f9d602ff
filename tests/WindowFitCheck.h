/*
 * Sample texts at the lengths the window has to cope with, and checks that measure real controls
 * holding them. The caller puts a text into the window first; a check then reads back the label,
 * its font and its rectangle, and sets no text itself. Each check returns a list of readable
 * problems, where an empty list means the text shows whole, and goes on after a finding so that
 * one run reports as much as it can. Positions are mostly compared in screen coordinates through
 * Overlap, which lets controls with different parents be tested against each other. Controls are
 * looked up by window name, so the ID_ strings here must match the names the window gives them.
 */
#ifndef VANTORIX_TESTS_WINDOWFITCHECK_H
#define VANTORIX_TESTS_WINDOWFITCHECK_H

// Every instruction and cause the tool can give, and the check that one of
// them shows whole in the main window: for the window tests on Linux and for
// the Windows program's own check under Wine (one list for both).
#include "app/CTextFit.h"
#include "app/HistoryList.h"
#include "history/CPartOutcome.h"
#include "records/UnitVersions.h"

#include <wx/dcclient.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <cstring>
#include <string>
#include <vector>

namespace window_fit
{
// Adjacent literals without a comma form one entry, so the comma alone marks where an instruction
// ends. A comma lost between two entries would join them into one long text without a compile
// error.
const char* const INSTRUCTIONS[] = {
    "Switch on VANTORIX and connect\nto PC via Beamlink/USB cable...",
    "New software available. Review\nchanges, then press CONTINUE\non Handset or Exit...",
    "Checking the update: reading\nthe unit's versions (10-30 s).\nDO NOT DISCONNECT",
    "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit",
    "Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit",
    "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit\n"
    "Sensor Module not updated (the unit reports a comms loss to it)",
    "LSS Module not updated (LSS Module not in reflash mode)\n"
    "Sensor Module not updated (LSS Module not in reflash mode)\n"
    "Switch the unit off and on and try again,\nor call your dealer (no support address is set\n"
    "in the settings file's [Links] SupportUrl).\nExit to finish.",
    "Handset update failed: it reports 4.00, 4.20 was written\n"
    "LSS Module update failed: it reports ?, 2.10 was written\n"
    "Switch the unit off and on and try again,\nor call https://support.example.com/vantorix/service-centre.\n"
    "Exit to finish.",
    "The Handset is in its boot loader (version 1.23).\nNo firmware for it was found on the server.\n"
    "Call your dealer (no support address is set\nin the settings file's [Links] SupportUrl).\nExit to finish.",
    "Sensor Module firmware file\ncould not be used.\nExit to finish.",
    "No response from handset.\nCable problem?\nExit to finish.",
    "Reconnect the VANTORIX\nand switch it on...",
    "No Server Connection.\nMend the settings file, then\nstart the tool again.\nExit to finish.",
    "Firmware not signed by the maker.\nNothing was written.\nExit to finish.",
    "Firmware not signed by the maker.\nNothing of it was written.\nExit to finish.",
    "Firmware catalogue refused.\nNothing was written.\nExit to finish.",
};

// WHILE_WRITTEN takes entries 4 and 5 by index (the unit that stopped answering, and the Exit that
// will follow), so new causes belong after those two, or the indexes there must change with them.
const char* const CAUSES[] = {
    "Settings file /home/operator-with-a-long-name/.config/vantorix-reflash/settings.ini can be read by other "
    "users (group or others): its passwords are not used. Fix: chmod 600 "
    "/home/operator-with-a-long-name/.config/vantorix-reflash/settings.ini",
    "Port /dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0: Permission "
    "denied (add your user to the dialout group: sudo usermod -aG dialout $USER, then log in again; or install "
    "the tool's package, whose udev rule gives the logged-in user the CP210x cable)",
    "Settings file /home/operator-with-a-long-name/.config/vantorix-reflash/settings.ini not found: no firmware "
    "server is configured. Fix: copy the sample /usr/share/vantorix-reflash/settings.ini.example to it (chmod 600), "
    "write in the values your dealer gives you, then start the tool again: it reads the file only at start (the Help "
    "page has the commands).",
    "Settings file C:\\Users\\operator-with-a-long-name\\AppData\\Roaming\\vantorix-reflash\\settings.ini not found: "
    "no firmware server is configured. Fix: create it with the values your dealer gives you, as README.txt beside "
    "vantorix-reflash.exe says (2. The settings file), then start the tool again: it reads the file only at start.",
    "The unit stopped answering while the Sensor Module was written. Reconnect it and switch it on: the update "
    "continues.",
    "Exit will follow when the Sensor Module is written.",
    "The firmware on the server is not signed by the maker (VR_4.20.hex: signature is for another file). Nothing "
    "was written. Tell your dealer.",
    "The firmware on the server is not signed by the maker (LSS_2.10.hex: signature does not match). Nothing of "
    "this file was written; the Sensor Module and the LSS Module (in part) were written before. Tell your dealer.",
    "The server offers an older catalogue than this PC has already seen (Release/Latest signed 2026-11-14 "
    "22:13:20 UTC, one signed 2026-12-15 10:00:00 UTC was used before). Nothing was written. Tell your dealer.",
    "Settings file C:\\Users\\Juergen\\AppData\\Roaming\\vantorix-reflash\\settings.ini can be read by "
    "Authenticated Users: its passwords and its server are not used. Fix: in the file's Properties, Security, leave "
    "only your own account, SYSTEM and Administrators (icacls \"C:\\Users\\Juergen\\AppData\\Roaming\\"
    "vantorix-reflash\\settings.ini\" /inheritance:r /grant:r %USERNAME%:F)",
};

// What the line above Exit holds while a part is written.
const char* const WHILE_WRITTEN[] = {
    "DO NOT DISCONNECT - a module is being written.\nWhole update: about 14 min left.",
    CAUSES[4],
    CAUSES[5],
};

// What the greyed Exit says beside it.
const char* const EXIT_NOTES[] = {
    "Exit is off while a part is written. Closing the window now ends the tool once that part is done.",
    "Exit is off while a part is written: about 4 min",
    "Exit is off while the Handset is written: about 11 min. The tool closes as soon as it is done.",
};

// History entries as long as the tool writes them: the longest serial and
// versions, a result with a long cause, one with a path in it.
struct HistoryEntry
{
    // One of the CPartOutcome::PART_ constants.
    int iPart;
    const char* pszFrom;
    const char* pszTo;
    CPartOutcome::Result eResult;
    const char* pszCause;
};
const char* const HISTORY_SERIAL = "SN-00000000000000099";
// The entries cover all three parts and three different results. The third cause holds a long path
// without a blank, which a wrap at blanks alone could not bring into a narrow list.
const HistoryEntry HISTORY[] = {
    {CPartOutcome::PART_HANDSET, "10.99", "10.99", CPartOutcome::FAILED,
     "written, not confirmed: another unit was connected before the versions were read back"},
    {CPartOutcome::PART_LSS, "10.98", "10.99", CPartOutcome::NOT_UPDATED, "offer not taken"},
    {CPartOutcome::PART_SENSOR, "10.98", "10.99", CPartOutcome::FAILED,
     "firmware file VX_SB_200.hex, line 386: a record's checksum does not match; log "
     "/home/operator-with-a-long-name/.vantorix-reflash/Log_unsent_20261215-214003.txt"},
    {CPartOutcome::PART_HANDSET, "10.99", "", CPartOutcome::UP_TO_DATE, ""},
};

// What keeps a History entry from showing whole in the list: a line wider
// than the list, or text of the row missing from its lines.
inline std::vector<std::string> HistoryProblems(HistoryList* pList)
{
    // Two tests for each entry: every line is measured against the list's client width, and the
    // lines joined together are compared with the joined column texts, so that a dropped or
    // shortened column is found even when each line fits.
    std::vector<std::string> astrProblems;
    wxClientDC dc(pList);
    wxFont bold = pList->GetFont().Bold();
    for (size_t uItem = 0; uItem < pList->GetItemCount(); ++uItem)
    {
        // Filled by ShownLines: how many of the leading lines are measured in the list's own font.
        // The lines after them are measured in bold.
        size_t uPartLines = 0;
        const std::vector<wxString> astrLines = pList->ShownLines(uItem, &uPartLines);
        wxString strShown;
        for (size_t u = 0; u < astrLines.size(); ++u)
        {
            // The extent depends on the font selected into the DC, so it has to be set before each
            // measurement.
            dc.SetFont(u < uPartLines ? pList->GetFont() : bold);
            if (dc.GetTextExtent(astrLines[u]).GetWidth() > pList->GetClientSize().GetWidth())
                astrProblems.push_back("wider than the list: " + std::string(astrLines[u].utf8_str()));
            strShown += astrLines[u];
        }
        wxString strWanted;
        for (int iColumn = 0; iColumn < HistoryList::NUM_COLUMNS; ++iColumn)
            strWanted += pList->GetItemText(static_cast<long>(uItem), iColumn);
        // Separators are taken out of both strings, as the shown lines may set blanks, colons or
        // commas between columns that the column texts lack. "Handset: 10.98" and the columns
        // "Handset" and "10.98" both become "Handset10.98". The order of the columns still counts.
        for (wxString* pstr : {&strShown, &strWanted})
        {
            pstr->Replace(" ", "");
            pstr->Replace(":", "");
            pstr->Replace(",", "");
            // The no-break space lies outside ASCII, so it is converted from UTF-8 explicitly; a
            // plain narrow literal would be read in the current locale's encoding.
            pstr->Replace(wxString::FromUTF8("\u00A0"), "");
        }
        if (strShown != strWanted)
            astrProblems.push_back("entry " + std::to_string(uItem) + " shows " + std::string(strShown.utf8_str()) +
                                   " for " + std::string(strWanted.utf8_str()));
    }
    return astrProblems;
}

// Every activity the tool shows beside the progress bar, with its dots.
const char* const ACTIVITIES[] = {"Starting Up", "Connecting", "Checking for updates", "Waiting for response",
                                  "Waiting for the unit", "Programming", "Recovering", "Testing",
                                  "No firmware found", "(finishing)", "Update failed", "Update not done"};

// The window's controls that a text must never run under.
const char* const OTHER_CONTROLS[] = {"ID_PICTURE_PANEL", "ID_ABOUT_BUTTON", "ID_EXIT_BUTTON", "ID_PAGES_NOTEBOOK",
                                      "ID_ACTIVITY_TEXT"};

// True when two shown windows share at least one pixel. A null pointer gives false, so the result
// of FindWindow can be passed straight in. Boxes that only touch do not count: one 100 wide from x
// 0 ends at 99, and a neighbour from x 100 is clear of it.
inline bool Overlap(const wxWindow* pA, const wxWindow* pB)
{
    return pA && pB && pA->IsShown() && pB->IsShown() && pA->GetScreenRect().Intersects(pB->GetScreenRect());
}

// What keeps the label's text from showing whole; empty when it shows whole:
// not cut, inside its area, under no other control of the window.
inline std::vector<std::string> WholeProblems(wxWindow* pWindow, wxStaticText* pLabel, const std::string& strText)
{
    // The tests run from the text to its place: an ellipsis, changed characters, line breaks
    // inside names, the label's own area, then other controls. A single fault may be reported by
    // more than one of them.
    std::vector<std::string> astrProblems;
    const wxString strShown = pLabel->GetLabelText();
    // Some instructions end in dots themselves, such as "and switch it on...", and there the dots
    // are no sign of a cut.
    const bool bEndsInDots = strText.size() >= 3 && strText.compare(strText.size() - 3, 3, "...") == 0;
    if (strShown.EndsWith("...") && !bEndsInDots)
        astrProblems.push_back("cut: " + std::string(strShown.utf8_str()));
    // Wrapping only turns blanks into line ends, and breaks long names.
    wxString strJoined = strShown;
    wxString strWanted = wxString::FromUTF8(strText.c_str());
    // With line ends and blanks gone from both, "on Handset" and "on\nHandset" compare equal,
    // while a missing or changed character still shows up.
    for (wxString* pstr : {&strJoined, &strWanted})
    {
        pstr->Replace("\n", "");
        pstr->Replace(" ", "");
    }
    if (strJoined != strWanted)
        astrProblems.push_back("shown differs: " + std::string(strShown.utf8_str()));
    // A line that ends inside a word ends after a separator of a path or a
    // name ("\\", "/", "_", "-"), never in the middle of "settings.ini".
    const wxString strText8 = wxString::FromUTF8(strText.c_str());
    // Walks both texts side by side, i in the wanted text and j in the shown one. j moves on at
    // every turn, i only when its character is accounted for, so a line end added by wrapping is
    // stepped over without losing the place.
    for (size_t i = 0, j = 0; i < strText8.size() && j < strShown.size(); ++j)
    {
        if (strShown[j] == strText8[i])
        {
            ++i;
            continue;
        }
        // Only added line ends are judged here; at another difference the two texts are out of
        // step and the walk ends.
        if (strShown[j] != '\n')
            break;
        // The line end stands in place of a blank, so both sides move on: a normal wrap between
        // words.
        if (strText8[i] == ' ')
        {
            ++i;
            continue;
        }
        // The line end was added with no blank given up for it, so the character before it
        // decides. "C:\Users" broken after the backslash passes; "settings.ini" broken after
        // "settin" is reported. A blank is accepted too, for wraps that keep the blank at the end
        // of the line. At the very start of the text a blank is assumed, so a leading line end
        // passes.
        const wxUniChar cBefore = i > 0 ? strText8[i - 1] : wxUniChar(' ');
        // The message quotes up to 16 characters around the break: for i = 20 it starts at 12,
        // which puts the break in the middle; for i up to 8 it starts at the beginning of the
        // text.
        if (cBefore != '/' && cBefore != '\\' && cBefore != '_' && cBefore != '-' && cBefore != ' ')
            astrProblems.push_back("breaks inside a name: \"" + std::string(strText8.substr(i > 8 ? i - 8 : 0, 16).utf8_str()) +
                                   "\"");
    }
    if (!CTextFit::Fits(pLabel))
        astrProblems.push_back("runs out of its area: " + std::string(strShown.utf8_str()));
    // A name that is not found yields null, which Overlap treats as no overlap.
    for (const char* pOther : OTHER_CONTROLS)
        if (Overlap(pLabel, pWindow->FindWindow(pOther)))
            astrProblems.push_back(std::string("under ") + pOther);
    return astrProblems;
}

// The activity line as shown.
inline std::string ShownActivity(wxWindow* pWindow)
{
    // The cast of a null pointer is null again, so a missing control and one of another type both
    // give an empty string. ActivityProblems reports the same case as a problem.
    auto* pActivity = dynamic_cast<wxStaticText*>(pWindow->FindWindow("ID_ACTIVITY_TEXT"));
    return pActivity ? std::string(pActivity->GetLabelText().utf8_str()) : std::string();
}

// What keeps the activity line from showing whole beside the progress bar:
// its text cut or out of its box, or its box over the bar's.
inline std::vector<std::string> ActivityProblems(wxWindow* pWindow, const std::string& strText)
{
    std::vector<std::string> astrProblems;
    auto* pActivity = dynamic_cast<wxStaticText*>(pWindow->FindWindow("ID_ACTIVITY_TEXT"));
    wxWindow* pGauge = pWindow->FindWindow("ID_PROGRESS_GAUGE");
    // Without both controls there is nothing to measure, so this is the one finding that ends the
    // check early.
    if (!pActivity || !pGauge)
        return {"no activity line or progress bar"};
    // Compared as it stands, line ends and blanks included, unlike in WholeProblems: the activity
    // is expected unwrapped.
    const std::string strShown(pActivity->GetLabelText().utf8_str());
    if (strShown != strText)
        astrProblems.push_back("shown as \"" + strShown + "\"");
    if (!CTextFit::Fits(pActivity))
    {
        // The sizes and the font's point size serve only the message, to show by how much the text
        // is too large.
        const wxSize box = pActivity->GetClientSize();
        const wxSize text = pActivity->GetTextExtent(pActivity->GetLabelText());
        astrProblems.push_back("runs out of its box (" + std::to_string(box.GetWidth()) + " x " + std::to_string(box.GetHeight()) +
                               "; the text " + std::to_string(text.GetWidth()) + " x " + std::to_string(text.GetHeight()) +
                               " at " + std::to_string(pActivity->GetFont().GetPointSize()) + " pt)");
    }
    // The whole box is tested, not just the drawn text, so a box that reaches the bar is reported
    // even when a short activity ends well before it.
    const wxRect rectText = pActivity->GetScreenRect();
    const wxRect rectGauge = pGauge->GetScreenRect();
    if (rectText.Intersects(rectGauge))
        astrProblems.push_back("its box (x " + std::to_string(rectText.GetLeft()) + " to " +
                               std::to_string(rectText.GetRight()) + ") runs into the progress bar (from x " +
                               std::to_string(rectGauge.GetLeft()) + ")");
    return astrProblems;
}

// A version record with every field as long as the unit may send it.
inline UnitVersions LongestVersions()
{
    UnitVersions versions;
    // Fields not set below stay zero, and the zeros also end the software version, which is copied
    // without its terminator.
    std::memset(&versions, 0, sizeof(versions));
    versions.ucBattery = 80;
    for (ModuleVersions& module : versions.aModule)
    {
        std::memcpy(module.acSoftware, "10.99", 5);
        // Copies as many bytes as the field has, filling it to the last one. The literal must
        // therefore be at least as long as the field, or the copy would read past its end. It has
        // 20 characters, so a field of 20 is left without a closing zero, and code that reads it
        // must go by the field's size.
        std::memcpy(module.acHardware, "HW-REV-C-2026-11-XLM", sizeof(module.acHardware));
        std::memcpy(module.acSerial, "SN-00000000000000099", sizeof(module.acSerial));
    }
    return versions;
}

// What keeps the Versions page's captions and values from showing whole:
// each text within its own control, no two of a panel's controls over each
// other, and each panel and heading within the page and clear of the others.
inline std::vector<std::string> VersionsProblems(wxWindow* pWindow)
{
    std::vector<std::string> astrProblems;
    wxWindow* pPage = pWindow->FindWindow("ID_VERSIONS_PAGE");
    if (!pPage)
        return {"no Versions page"};
    const wxRect rectPage = pPage->GetScreenRect();
    // The page's shown children, panels and headings alike, gathered for the comparison in pairs
    // at the end.
    std::vector<wxWindow*> apBlocks;
    for (wxWindow* pChild : pPage->GetChildren())
    {
        if (!pChild->IsShown())
            continue;
        apBlocks.push_back(pChild);
        if (!rectPage.Contains(pChild->GetScreenRect()))
            astrProblems.push_back(std::string(pChild->GetName().utf8_str()) + " runs out of the page");
        // The texts of one block: a panel's children or, for a heading that sits directly on the
        // page, the heading itself, so that both go through the same tests.
        std::vector<wxWindow*> apLabels;
        for (wxWindow* pGrandChild : pChild->GetChildren())
            apLabels.push_back(pGrandChild);
        if (auto* pHeading = dynamic_cast<wxStaticText*>(pChild))
            apLabels.push_back(pHeading);
        for (size_t u = 0; u < apLabels.size(); ++u)
        {
            auto* pLabel = dynamic_cast<wxStaticText*>(apLabels[u]);
            // Controls other than static texts are not measured, but they stay in the list, so a
            // text before them is still tested against them below.
            if (!pLabel)
                continue;
            const std::string strName(pLabel->GetName().utf8_str());
            if (!CTextFit::Fits(pLabel))
                astrProblems.push_back(strName + " cut: " + std::string(pLabel->GetLabelText().utf8_str()));
            // GetRect is relative to the parent's client area, as is the panel's client rectangle,
            // so the two can be compared directly. A heading is left out because it is its own
            // block here, and its rectangle is relative to the page.
            if (pLabel != pChild && !pChild->GetClientRect().Contains(pLabel->GetRect()))
                astrProblems.push_back(strName + " runs out of its panel");
            for (size_t v = u + 1; v < apLabels.size(); ++v)
                if (Overlap(pLabel, apLabels[v]))
                    astrProblems.push_back(strName + " runs into " + std::string(apLabels[v]->GetName().utf8_str()));
        }
    }
    // Starting v at u + 1 takes each pair once and never a block with itself: for three blocks
    // 0-1, 0-2 and 1-2.
    for (size_t u = 0; u < apBlocks.size(); ++u)
        for (size_t v = u + 1; v < apBlocks.size(); ++v)
            if (Overlap(apBlocks[u], apBlocks[v]))
                astrProblems.push_back(std::string(apBlocks[u]->GetName().utf8_str()) + " runs into " +
                                       std::string(apBlocks[v]->GetName().utf8_str()));
    return astrProblems;
}
}

#endif
