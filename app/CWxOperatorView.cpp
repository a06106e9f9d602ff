#include "app/CWxOperatorView.h"

#include "app/CTextFit.h"
#include "app/CCodePage.h"
#include "output/CSafeText.h"
#include "records/UnitVersions.h"

#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
// The smallest type an instruction or a cause is shown in.
const int MIN_INSTRUCTION_POINTS = 10;
const int MIN_DETAIL_POINTS = 6;
const int MIN_ACTIVITY_POINTS = 7;
// Texts from outside reach the controls with the bytes they cannot show escaped.
wxString Shown(const std::string& strText)
{
    return CCodePage::ToWx(CSafeText::ForWindow(strText));
}

void SetLabel(wxStaticText* pLabel, const std::string& strText)
{
    if (pLabel)
        pLabel->SetLabelText(Shown(strText));
}
}

CWxOperatorView::CWxOperatorView(const COperatorControls& controls)
    : m_Controls(controls),
      m_iInstructionPoints(controls.pInstruction->GetFont().GetPointSize()),
      m_iDetailPoints(controls.pDetail ? controls.pDetail->GetFont().GetPointSize() : 0),
      m_iExitNotePoints(controls.pExitNote ? controls.pExitNote->GetFont().GetPointSize() : 0),
      m_iActivityPoints(controls.pActivity->GetFont().GetPointSize())
{
}

CWxOperatorView::~CWxOperatorView() = default;

void CWxOperatorView::SetInstruction(const std::string& strText)
{
    // Wrapped to its area and in smaller type where it must be, so that no
    // line runs under the picture or the buttons.
    CTextFit::Fit(m_Controls.pInstruction, Shown(strText), m_iInstructionPoints, MIN_INSTRUCTION_POINTS);
}

void CWxOperatorView::SetProgress(int iPercent)
{
    m_Controls.pGauge->SetValue(iPercent * 10);
}

void CWxOperatorView::HideProgress()
{
    m_Controls.pActivity->Hide();
    m_Controls.pGauge->Hide();
}

void CWxOperatorView::HideVersions()
{
    // The Handset heading stays: it carries the workflow's messages meanwhile.
    const COperatorControls::Module* aModules = m_Controls.aModules;
    wxWindow* apHide[] = {aModules[MODULE_HANDSET].pPanel,
                          aModules[MODULE_LSS].pPanel, aModules[MODULE_LSS].pHeading,
                          aModules[MODULE_SENSOR].pPanel, aModules[MODULE_SENSOR].pHeading,
                          aModules[MODULE_CO2].pPanel, aModules[MODULE_CO2].pHeading};
    for (wxWindow* pWindow : apHide)
        if (pWindow)
            pWindow->Hide();
}

void CWxOperatorView::SetChanges(const std::string& strText)
{
    if (m_Controls.pChanges)
        m_Controls.pChanges->ChangeValue(
            Shown(CSafeText::Bounded(strText, CSafeText::MAX_NOTES_BYTES, CSafeText::MAX_NOTES_LINE_BYTES)));
}

void CWxOperatorView::SetHelp(const std::string& strText)
{
    if (!m_Controls.pHelp)
        return;
    // A text given again (each cycle of the version check) keeps the page
    // where the operator scrolled it.
    const wxString strShown = Shown(strText);
    if (m_Controls.pHelp->GetValue() != strShown)
        m_Controls.pHelp->ChangeValue(strShown);
}

void CWxOperatorView::AddToLogPage(const std::string& strText)
{
    m_Controls.pLog->AppendText(Shown(strText));
}

void CWxOperatorView::ShowActivityText(const std::string& strText)
{
    // In the type that holds the text with all its dots within the label's
    // box, beside the progress bar: chosen once per text, so that the type
    // stays as the dots advance.
    std::string strBase = strText;
    while (!strBase.empty() && strBase.back() == '.')
        strBase.pop_back();
    if (strBase != m_strActivityFitted)
    {
        m_strActivityFitted = strBase;
        CTextFit::Fit(m_Controls.pActivity, Shown(strBase + "..."), m_iActivityPoints, MIN_ACTIVITY_POINTS);
    }
    m_Controls.pActivity->SetLabelText(Shown(strText));
}

void CWxOperatorView::ShowDetailText(const std::string& strText)
{
    wxStaticText* pDetail = m_Controls.pDetail;
    if (!pDetail)
        return;
    // Long causes (a path, the system's reason, the fix) break at blanks and
    // take smaller type rather than lose their end, which is the fix.
    m_strDetailText = strText;
    CTextFit::Fit(pDetail, Shown(strText), m_iDetailPoints, MIN_DETAIL_POINTS);
}

void CWxOperatorView::ShowExitNoteText(const std::string& strText)
{
    wxStaticText* pNote = m_Controls.pExitNote;
    if (!pNote)
        return;
    // Shown only with a text; the cause line above gives it its height, and
    // its text is fitted again to what is left.
    if (pNote->IsShown() != !strText.empty())
    {
        pNote->Show(!strText.empty());
        pNote->GetParent()->Layout();
        if (m_Controls.pDetail)
            CTextFit::Fit(m_Controls.pDetail, Shown(m_strDetailText), m_iDetailPoints, MIN_DETAIL_POINTS);
    }
    CTextFit::Fit(pNote, Shown(strText), m_iExitNotePoints, MIN_DETAIL_POINTS);
}

void CWxOperatorView::ShowHeadingText(int iModule, const std::string& strText)
{
    SetLabel(m_Controls.aModules[iModule].pHeading, strText);
}

void CWxOperatorView::ShowModuleVersions(int iModule, const std::string& strTitle, const std::string& strSoftware,
                                         const std::string& strHardware, const std::string& strSerial)
{
    const COperatorControls::Module& module = m_Controls.aModules[iModule];
    // The CO2 Sensor's heading keeps its own text.
    if (iModule != MODULE_CO2)
        SetLabel(module.pHeading, strTitle);
    if (module.pPanel)
        module.pPanel->Show();
    if (module.pHeading)
        module.pHeading->Show();
    SetLabel(module.pSoftware, strSoftware);
    SetLabel(module.pHardware, strHardware);
    SetLabel(module.pSerial, strSerial);
}

void CWxOperatorView::ShowMessageBox(const std::string& strText)
{
    wxMessageBox(Shown(strText), _("VANTORIX Reprogramming Application: Message"),
                 wxOK | wxCENTRE, nullptr);
}
