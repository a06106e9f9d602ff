#include "app/CWxOperatorView.h"

#include "output/CCodePage.h"
#include "records/UnitVersions.h"

#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
void SetLabel(wxStaticText* pLabel, const std::string& strText)
{
    if (pLabel)
        pLabel->SetLabelText(CCodePage::ToWx(strText));
}
}

CWxOperatorView::CWxOperatorView(const COperatorControls& controls)
    : m_Controls(controls)
{
}

CWxOperatorView::~CWxOperatorView() = default;

void CWxOperatorView::SetInstruction(const std::string& strText)
{
    m_Controls.pInstruction->SetLabelText(CCodePage::ToWx(strText));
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
        m_Controls.pChanges->ChangeValue(CCodePage::ToWx(strText));
}

void CWxOperatorView::SetHelp(const std::string& strText)
{
    if (m_Controls.pHelp)
        m_Controls.pHelp->ChangeValue(CCodePage::ToWx(strText));
}

void CWxOperatorView::AddToLogPage(const std::string& strText)
{
    m_Controls.pLog->AppendText(CCodePage::ToWx(strText));
}

void CWxOperatorView::ShowActivityText(const std::string& strText)
{
    m_Controls.pActivity->SetLabelText(CCodePage::ToWx(strText));
}

void CWxOperatorView::ShowDetailText(const std::string& strText)
{
    wxStaticText* pDetail = m_Controls.pDetail;
    if (!pDetail)
        return;
    pDetail->SetLabelText(CCodePage::ToWx(strText));
    // Long causes (a path and the system's reason) break at blanks.
    pDetail->Wrap(pDetail->GetSize().GetWidth());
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
    wxMessageBox(CCodePage::ToWx(strText), _("VANTORIX Reprogramming Application: Message"),
                 wxOK | wxCENTRE, nullptr);
}
