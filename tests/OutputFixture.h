/*
 * Builds a never-shown frame with text, gauge and label controls, and hands them to one COutput,
 * so a test can drive the output and then read back what reached the controls. Some getters ask
 * the output for the text it was given, others read a control directly and so see what it
 * displays. wx must already be started with its window toolkit, since real controls are created.
 */
#ifndef VANTORIX_TESTS_OUTPUTFIXTURE_H
#define VANTORIX_TESTS_OUTPUTFIXTURE_H

// A status output over real, hidden controls, for tests of the parts that
// report through it. GetLog() is the Log page as bytes.
#include "output/COutput.h"

#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>
#include <string>

class COutputFixture
{
public:
    COutputFixture()
    {
        m_pFrame = new wxFrame(nullptr, wxID_ANY, "test");
        m_pLog = new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        m_pHelp = new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        m_pChanges = new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        m_pGauge = new wxGauge(m_pFrame, wxID_ANY, 1000);
        m_pInstruction = new wxStaticText(m_pFrame, wxID_ANY, "");
        m_pActivity = new wxStaticText(m_pFrame, wxID_ANY, "");
        m_pHandsetHeading = new wxStaticText(m_pFrame, wxID_ANY, "Please wait...");
        // With wxST_NO_AUTORESIZE the label stays 300 by 66 whatever text it gets, so there is a
        // fixed area to wrap to.
        m_pDetail = new wxStaticText(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxSize(300, 66), wxST_NO_AUTORESIZE);
        m_pOutput.reset(new COutput(m_pLog, m_pHelp, m_pChanges, m_pGauge, m_pInstruction, m_pActivity,
                                    nullptr, m_pHandsetHeading, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
        m_pOutput->SetDetailLabel(m_pDetail);
    }
    ~COutputFixture()
    {
        // The output holds raw pointers to the frame's children, so it goes first; left to the
        // member's own destructor, it would outlive the Destroy() call below.
        m_pOutput.reset();
        // Deletes the child controls along with the frame, so none of them is deleted here; for a
        // frame, wx puts this off until idle time.
        m_pFrame->Destroy();
    }

    COutput* Get() { return m_pOutput.get(); }
    std::string GetLog() const { return m_pOutput->GetLogText(); }
    // As given: the label holds it wrapped to its area.
    std::string GetInstruction() const { return m_pOutput->GetInstruction(); }
    // GetLabelText() drops mnemonic ampersands, so "A&B" set as a label reads back as "AB".
    std::string GetActivity() const { return std::string(m_pActivity->GetLabelText().utf8_str()); }
    std::string GetHelp() const { return std::string(m_pHelp->GetValue().utf8_str()); }
    std::string GetChanges() const { return std::string(m_pChanges->GetValue().utf8_str()); }
    std::string GetHandsetHeading() const { return std::string(m_pHandsetHeading->GetLabelText().utf8_str()); }
    int GetGauge() const { return m_pGauge->GetValue(); }
    // The line under the activity as given, its own line ends as blanks.
    std::string GetDetail() const
    {
        std::string strText = m_pOutput->GetDetail();
        // One blank for each line end, so "a\nb" gives "a b" and an empty line leaves two blanks.
        std::replace(strText.begin(), strText.end(), '\n', ' ');
        return strText;
    }

private:
    wxFrame* m_pFrame;
    wxTextCtrl* m_pLog;
    wxTextCtrl* m_pHelp;
    wxTextCtrl* m_pChanges;
    wxGauge* m_pGauge;
    wxStaticText* m_pInstruction;
    wxStaticText* m_pActivity;
    wxStaticText* m_pHandsetHeading;
    wxStaticText* m_pDetail;
    // Being a unique_ptr, it also makes the fixture non-copyable, so Destroy() runs once per
    // frame.
    std::unique_ptr<COutput> m_pOutput;
};

#endif
