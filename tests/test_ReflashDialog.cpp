// The window right after start: the texts, visible controls and fixed size the
// operator sees before the first step.
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "output/CCodePage.h"

#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
class ReflashDialogStart : public ::testing::Test
{
protected:
    void SetUp() override { m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_settings); }
    void TearDown() override { m_pDialog->Destroy(); }

    wxWindow* Control(const char* pName)
    {
        wxWindow* pWindow = m_pDialog->FindWindow(pName);
        EXPECT_NE(pWindow, nullptr) << pName;
        return pWindow;
    }
    std::string Label(const char* pName)
    {
        return CCodePage::FromWx(static_cast<wxStaticText*>(Control(pName))->GetLabelText());
    }
    std::string Text(const char* pName)
    {
        return CCodePage::FromWx(static_cast<wxTextCtrl*>(Control(pName))->GetValue());
    }

    CSettings m_settings;
    ReflashDialog* m_pDialog = nullptr;
};
}

TEST_F(ReflashDialogStart, ShowsTheInitialTexts)
{
    EXPECT_EQ(CCodePage::FromWx(m_pDialog->GetTitle()), "Marisk VANTORIX Reprogramming Application");
    EXPECT_EQ(Label("ID_STATICTEXT1"), "");
    EXPECT_EQ(Label("ID_STATICTEXT2"), "Starting Up");
    EXPECT_EQ(static_cast<wxGauge*>(Control("ID_GAUGE1"))->GetValue(), 0);
    EXPECT_EQ(static_cast<wxGauge*>(Control("ID_GAUGE1"))->GetRange(), 1000);
    EXPECT_EQ(Label("ID_STATICTEXT3"), "Please wait...");
    EXPECT_EQ(Text("ID_TEXTCTRL2"), "");
    EXPECT_EQ(Text("ID_TEXTCTRL3"), "<not implemented>");
    // The log names the ports the search will try, once; nothing else yet.
    EXPECT_EQ(Text("ID_TEXTCTRL1"), "Serial ports: none\n");
    EXPECT_EQ(Label("ID_DETAIL_TEXT"), "") << "no cause while the settings are sound";
    // The run log is read-only: nothing typed goes to the server with it.
    EXPECT_FALSE(static_cast<wxTextCtrl*>(Control("ID_TEXTCTRL1"))->IsEditable());
    struct ValueLabel
    {
        const char* pName;
        const char* pText;
    };
    const ValueLabel VALUES[] = {
        {"ID_STATICTEXT16", "?"},   {"ID_STATICTEXT17", "?"},   {"ID_STATICTEXT18", "?"},
        {"ID_STATICTEXT22", "?"},   {"ID_STATICTEXT23", "?"},   {"ID_STATICTEXT24", "?"},
        {"ID_STATICTEXT28", "?"},   {"ID_STATICTEXT29", "?"},   {"ID_STATICTEXT30", "?"},
        {"ID_STATICTEXT8", "N/A"},  {"ID_STATICTEXT9", "N/A"},  {"ID_STATICTEXT7", "?"},
        {"ID_STATICTEXT13", "Software Version:"}, {"ID_STATICTEXT15", "Hardware Version:"},
        {"ID_STATICTEXT14", "Serial Number:"},
    };
    for (const ValueLabel& value : VALUES)
        EXPECT_EQ(Label(value.pName), value.pText) << value.pName;

    wxNotebook* pNotebook = static_cast<wxNotebook*>(Control("ID_NOTEBOOK1"));
    ASSERT_EQ(pNotebook->GetPageCount(), 4u);
    const char* const PAGES[4] = {"Versions", "Changes", "Help", "Log"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(CCodePage::FromWx(pNotebook->GetPageText(i)), PAGES[i]);
}

TEST_F(ReflashDialogStart, ShowsOnlyPleaseWaitOnTheVersionsPage)
{
    EXPECT_TRUE(Control("ID_STATICTEXT3")->IsShown());
    for (const char* pName : {"ID_PANEL4", "ID_PANEL5", "ID_PANEL6", "ID_PANEL8", "ID_STATICTEXT5",
                              "ID_STATICTEXT6", "ID_STATICTEXT4"})
        EXPECT_FALSE(Control(pName)->IsShown()) << pName;
    for (const char* pName : {"ID_BUTTON1", "ID_BUTTON2", "ID_GAUGE1", "ID_STATICTEXT2", "ID_PANEL2"})
    {
        EXPECT_TRUE(Control(pName)->IsShown()) << pName;
        EXPECT_TRUE(Control(pName)->IsEnabled()) << pName;
    }
}

TEST_F(ReflashDialogStart, CannotBeResizedOrMaximised)
{
    const long lStyle = m_pDialog->GetWindowStyleFlag();
    EXPECT_FALSE(lStyle & wxRESIZE_BORDER);
    EXPECT_FALSE(lStyle & wxMAXIMIZE_BOX);
    EXPECT_TRUE(lStyle & wxMINIMIZE_BOX);
    EXPECT_TRUE(lStyle & wxCLOSE_BOX);
    // The picture sits right of the left column.
    EXPECT_GT(Control("ID_PANEL2")->GetPosition().x, Control("ID_NOTEBOOK1")->GetPosition().x);
    EXPECT_EQ(Control("ID_PANEL2")->GetSize(), wxSize(336, 538));
}

TEST_F(ReflashDialogStart, CaptionsDoNotRunIntoTheirValues)
{
    const char* const CAPTIONS[] = {"ID_STATICTEXT13", "ID_STATICTEXT14", "ID_STATICTEXT15", "ID_STATICTEXT19",
                                    "ID_STATICTEXT20", "ID_STATICTEXT21", "ID_STATICTEXT25", "ID_STATICTEXT26",
                                    "ID_STATICTEXT27", "ID_STATICTEXT10", "ID_STATICTEXT11", "ID_STATICTEXT12"};
    const int iValueColumn = Control("ID_STATICTEXT16")->GetPosition().x;
    EXPECT_EQ(iValueColumn, 112);
    for (const char* pName : CAPTIONS)
    {
        wxWindow* pCaption = Control(pName);
        // The width the caption's own font draws its text in.
        const int iTextWidth = pCaption->GetTextExtent(pCaption->GetLabel()).GetWidth();
        EXPECT_LE(pCaption->GetPosition().x + iTextWidth, iValueColumn) << pName;
    }
}
