// Every instruction and cause the tool gives is shown whole in the window:
// wrapped in its own area, under no other control, at the display scaling
// the test runs with (ctest runs it at 100 %, 125 % and 150 % text scaling,
// GDK_DPI_SCALE). A screenshot of each screen is kept for a look.
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "output/COperatorView.h"
#include "app/CTextFit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace
{
const char* const INSTRUCTIONS[] = {
    "Switch on VANTORIX and connect\nto PC via Beamlink/USB cable...",
    "New software available. Review\nchanges, then press CONTINUE\non Handset or Exit...",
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
    "No Server Connection.\nMend the settings file first.\nExit to finish.",
};

const char* const CAUSES[] = {
    "Settings file /home/operator-with-a-long-name/.config/vantorix-reflash/settings.ini can be read by other "
    "users (group or others): its passwords are not used. Fix: chmod 600 "
    "/home/operator-with-a-long-name/.config/vantorix-reflash/settings.ini",
    "Port /dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0: Permission "
    "denied (add your user to the dialout group: sudo usermod -aG dialout $USER, then log in again; or install "
    "the tool's package, whose udev rule gives the logged-in user the CP210x cable)",
    "Settings file /home/op/.config/vantorix-reflash/settings.ini not found: no firmware server is configured. "
    "Create it as /usr/share/doc/vantorix-reflash/README.md says (Settings; then chmod 600 the file).",
    "The unit stopped answering while the Sensor Module was written. Reconnect it and switch it on: the update "
    "continues.",
    "Exit will follow when the Sensor Module is written.",
};

std::string ScaleName()
{
    const char* pScale = std::getenv("GDK_DPI_SCALE");
    return pScale && *pScale ? pScale : "1";
}

// The two windows' rectangles on the screen overlap.
bool Overlap(const wxWindow* pA, const wxWindow* pB)
{
    return pA->IsShown() && pB->IsShown() && pA->GetScreenRect().Intersects(pB->GetScreenRect());
}
}

class WindowFit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_settings);
        m_pDialog->Show();
        m_pInstruction = static_cast<wxStaticText*>(m_pDialog->FindWindow("ID_INSTRUCTION_TEXT"));
        m_pDetail = static_cast<wxStaticText*>(m_pDialog->FindWindow("ID_DETAIL_TEXT"));
        ASSERT_NE(m_pInstruction, nullptr);
        ASSERT_NE(m_pDetail, nullptr);
        // The first step puts up the connect screen, once: later steps
        // (the search goes on, no port exists) leave the instruction alone.
        for (int i = 0; i < 40 && m_pInstruction->GetLabelText().empty(); ++i)
        {
            wxMilliSleep(50);
            wxTheApp->Yield(true);
        }
        m_strShots = std::string(VANTORIX_BINARY_DIR) + "/window-fit";
        mkdir(m_strShots.c_str(), 0755);
    }
    void TearDown() override { m_pDialog->Destroy(); }

    void Settle()
    {
        for (int i = 0; i < 5; ++i)
        {
            m_pDialog->Update();
            wxTheApp->Yield(true);
        }
    }
    // A label whose whole text shows: not cut, inside its area, under nothing.
    void ExpectWhole(wxStaticText* pLabel, const std::string& strText)
    {
        const wxString strShown = pLabel->GetLabelText();
        const bool bEndsInDots = strText.size() >= 3 && strText.compare(strText.size() - 3, 3, "...") == 0;
        EXPECT_FALSE(strShown.EndsWith("...") && !bEndsInDots) << "cut: " << strShown;
        wxString strJoined = strShown;
        strJoined.Replace("\n", " ");
        wxString strWanted = wxString::FromUTF8(strText.c_str());
        strWanted.Replace("\n", " ");
        // Wrapping only turns blanks into line ends, and breaks long names.
        strJoined.Replace(" ", "");
        strWanted.Replace(" ", "");
        EXPECT_EQ(strJoined, strWanted);
        EXPECT_TRUE(CTextFit::Fits(pLabel)) << "runs out of its area: " << strShown;
        for (const char* pOther : {"ID_PICTURE_PANEL", "ID_ABOUT_BUTTON", "ID_EXIT_BUTTON", "ID_PAGES_NOTEBOOK", "ID_ACTIVITY_TEXT"})
            EXPECT_FALSE(Overlap(pLabel, m_pDialog->FindWindow(pOther))) << "under " << pOther;
    }
    void Shot(const std::string& strName)
    {
        const std::string strCommand = "import -window root '" + m_strShots + "/" + strName + "-scale-" + ScaleName() +
                                       ".png' 2>/dev/null";
        if (std::system(strCommand.c_str()) != 0)
            std::printf("no screenshot (ImageMagick's import missing?)\n");
    }

    CSettings m_settings;
    ReflashDialog* m_pDialog = nullptr;
    wxStaticText* m_pInstruction = nullptr;
    wxStaticText* m_pDetail = nullptr;
    std::string m_strShots;
};

TEST_F(WindowFit, EveryInstructionAndCauseShowsWhole)
{
    std::printf("text scaling %s, screenshots in %s\n", ScaleName().c_str(), m_strShots.c_str());
    int iShot = 0;
    for (const char* pInstruction : INSTRUCTIONS)
    {
        SCOPED_TRACE(pInstruction);
        m_pDialog->GetView()->SetInstruction(pInstruction);
        Settle();
        ExpectWhole(m_pInstruction, pInstruction);
        Shot("instruction-" + std::to_string(++iShot));
    }
    iShot = 0;
    for (const char* pCause : CAUSES)
    {
        SCOPED_TRACE(pCause);
        m_pDialog->GetView()->ShowCause(pCause);
        Settle();
        ExpectWhole(m_pDetail, pCause);
        Shot("cause-" + std::to_string(++iShot));
    }
}
