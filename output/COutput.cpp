/*
 * Puts the program's texts into the window's controls, converted by CCodePage::ToWx, and keeps the
 * log. Log text goes through AppendLog, which feeds the text control, the byte copy in m_strLog
 * and, when one is set, the log file. The activity line is built from a stored text and a dot
 * count that Tick advances. The detail line has two stored texts, the cause and the writing note,
 * and RefreshDetail picks between them. HideVersions and ShowVersions work on the table of
 * controls per module.
 */
#include "output/COutput.h"

#include "output/CCodePage.h"
#include "output/CLogFile.h"
#include "records/UnitVersions.h"

#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The log, gauge, instruction and activity pointers are used without a test and must not be null;
// the help, changes and module pointers may be. Each table row starts with the heading, then the
// panel, the reverse of the parameter order, and the rows must stand in the order of the MODULE_
// indices.
COutput::COutput(wxTextCtrl* pLogText, wxTextCtrl* pHelpText, wxTextCtrl* pChangesText,
                 wxGauge* pGauge, wxStaticText* pInstruction, wxStaticText* pActivity,
                 wxPanel* pHandsetPanel, wxStaticText* pHandsetHeading, wxStaticText* pHandsetSoftware,
                 wxStaticText* pHandsetHardware, wxStaticText* pHandsetSerial,
                 wxPanel* pLssPanel, wxStaticText* pLssHeading, wxStaticText* pLssSoftware,
                 wxStaticText* pLssHardware, wxStaticText* pLssSerial,
                 wxPanel* pSensorPanel, wxStaticText* pSensorHeading, wxStaticText* pSensorSoftware,
                 wxStaticText* pSensorHardware, wxStaticText* pSensorSerial,
                 wxPanel* pCo2Panel, wxStaticText* pCo2Heading, wxStaticText* pCo2Software,
                 wxStaticText* pCo2Hardware, wxStaticText* pCo2Serial)
    : m_usTicks(0),
      m_pLogText(pLogText),
      m_pHelpText(pHelpText),
      m_pChangesText(pChangesText),
      m_pGauge(pGauge),
      m_pInstruction(pInstruction),
      m_pActivity(pActivity),
      m_ucDots(0),
      m_aModules{{pHandsetHeading, pHandsetPanel, pHandsetSoftware, pHandsetHardware, pHandsetSerial},
                 {pLssHeading, pLssPanel, pLssSoftware, pLssHardware, pLssSerial},
                 {pSensorHeading, pSensorPanel, pSensorSoftware, pSensorHardware, pSensorSerial},
                 {pCo2Heading, pCo2Panel, pCo2Software, pCo2Hardware, pCo2Serial}},
      m_pLogFile(nullptr)
{
}

COutput::~COutput() = default;

void COutput::AppendLog(const std::string& strText)
{
    m_pLogText->AppendText(CCodePage::ToWx(strText));
    // Kept as bytes: a Windows text control gives its text back with every
    // line end as a bare line feed, and the log must read the same from
    // either build (the unit's replies end in CR LF).
    m_strLog += strText;
    // Text appended before a file was set is not passed on to it later.
    if (m_pLogFile)
        m_pLogFile->Append(strText);
}

std::string COutput::GetLogText() const
{
    return m_strLog;
}

// Refreshing at once brings up a cause or note that was stored before the label was set.
void COutput::SetDetailLabel(wxStaticText* pDetail)
{
    m_pDetail = pDetail;
    RefreshDetail();
}

void COutput::ShowCause(const std::string& strCause)
{
    // A repeated cause stops here, before the log; after ClearCause the same cause counts as new
    // and is logged again.
    if (strCause == m_strCause)
        return;
    m_strCause = strCause;
    if (!strCause.empty())
        AppendLog("Cause: " + strCause + "\n");
    RefreshDetail();
}

void COutput::ClearCause()
{
    ShowCause("");
}

void COutput::SetWritingNote(const std::string& strNote)
{
    if (strNote == m_strWritingNote)
        return;
    m_strWritingNote = strNote;
    RefreshDetail();
}

void COutput::RefreshDetail()
{
    if (!m_pDetail)
        return;
    // The cause hides the note without erasing it, so the note returns once the cause is cleared.
    const std::string& strText = m_strCause.empty() ? m_strWritingNote : m_strCause;
    // Wrap puts line breaks into the label itself, so the unbroken text is set anew first.
    m_pDetail->SetLabelText(CCodePage::ToWx(strText));
    // Long causes (a path and the system's reason) break at blanks.
    m_pDetail->Wrap(m_pDetail->GetSize().GetWidth());
}

void COutput::ShowMessage(const std::string& strText)
{
    // Logged first, because the message box blocks until it is closed.
    AppendLog(strText);
    wxMessageBox(CCodePage::ToWx(strText), _("VANTORIX Reprogramming Application: Message"),
                 wxOK | wxCENTRE, nullptr);
}

void COutput::HideProgress()
{
    m_pActivity->Hide();
    m_pGauge->Hide();
}

void COutput::SetInstruction(const std::string& strText)
{
    m_pInstruction->SetLabelText(CCodePage::ToWx(strText));
}

// The text is stored without dots so that each refresh can rebuild the label; the dot count
// carries over to a new text.
void COutput::SetActivity(const std::string& strText)
{
    m_strActivity = strText;
    RefreshActivity();
}

void COutput::RefreshActivity()
{
    m_pActivity->SetLabelText(CCodePage::ToWx(m_strActivity + std::string(m_ucDots, '.')));
}

void COutput::SetHelp(const std::string& strText)
{
    if (m_pHelpText)
        m_pHelpText->ChangeValue(CCodePage::ToWx(strText));
}

void COutput::SetChanges(const std::string& strText)
{
    if (m_pChangesText)
        m_pChangesText->ChangeValue(CCodePage::ToWx(strText));
}

void COutput::SetProgress(int iPercent)
{
    // The gauge counts tenths of a percent: 45 becomes 450, and 100 needs a range of 1000.
    m_pGauge->SetValue(iPercent * 10);
}

void COutput::Tick(float fStepsPerSecond)
{
    // With a limit of 2.5, two calls store 1 and 2; the third gets 3, which is above it, so the
    // count restarts and the dots move on, from three back to none.
    const unsigned short usNext = static_cast<unsigned short>(m_usTicks + 1);
    if (static_cast<float>(usNext) > fStepsPerSecond)
    {
        m_usTicks = 0;
        m_ucDots = (m_ucDots + 1 == 4) ? 0 : static_cast<unsigned char>(m_ucDots + 1);
        RefreshActivity();
        return;
    }
    m_usTicks = usNext;
}

// The log gets the heading even when there is no control for it.
void COutput::SetHeading(wxStaticText* pHeading, const std::string& strText)
{
    if (pHeading)
        pHeading->SetLabelText(CCodePage::ToWx(strText));
    AppendLog(strText);
    AppendLog("\n");
}

void COutput::SetHandsetHeading(const std::string& strText) { SetHeading(m_aModules[MODULE_HANDSET].pHeading, strText); }
void COutput::SetLssHeading(const std::string& strText) { SetHeading(m_aModules[MODULE_LSS].pHeading, strText); }
void COutput::SetSensorHeading(const std::string& strText) { SetHeading(m_aModules[MODULE_SENSOR].pHeading, strText); }

void COutput::HideVersions()
{
    // The Handset heading stays: it carries the workflow's messages meanwhile.
    wxWindow* apHide[] = {m_aModules[MODULE_HANDSET].pPanel,
                          m_aModules[MODULE_LSS].pPanel, m_aModules[MODULE_LSS].pHeading,
                          m_aModules[MODULE_SENSOR].pPanel, m_aModules[MODULE_SENSOR].pHeading,
                          m_aModules[MODULE_CO2].pPanel, m_aModules[MODULE_CO2].pHeading};
    for (wxWindow* pWindow : apHide)
        if (pWindow)
            pWindow->Hide();
}

void COutput::ShowVersions(const UnitVersions* pVersions)
{
    // Titles, controls and version records share one index, so NUM_VERSION_MODULES must not exceed
    // these four entries.
    static const char* const TITLES[4] = {"Handset", "LSS Module", "Sensor Module", "CO2 Sensor"};
    for (int iModule = 0; iModule < NUM_VERSION_MODULES; ++iModule)
    {
        const ModuleVersions& module = pVersions->aModule[iModule];
        const ModuleControls& controls = m_aModules[iModule];
        const std::string strTitle = TITLES[iModule];

        AppendLog(strTitle + "\n");
        AppendLog(std::string(strTitle.size(), '-') + "\n");
        // Replaces any message SetHeading left there; the CO2 heading keeps its own label and is
        // only shown.
        if (iModule != MODULE_CO2 && controls.pHeading)
            controls.pHeading->SetLabelText(CCodePage::ToWx(strTitle));
        if (controls.pPanel)
            controls.pPanel->Show();
        if (controls.pHeading)
            controls.pHeading->Show();

        const std::string strSoftware = SoftwareText(module);
        if (controls.pSoftware)
            controls.pSoftware->SetLabelText(CCodePage::ToWx(strSoftware));
        AppendLog("Software Version: ");
        AppendLog(strSoftware);
        AppendLog("\n");

        const std::string strHardware = HardwareText(module);
        if (controls.pHardware)
            controls.pHardware->SetLabelText(CCodePage::ToWx(strHardware));
        AppendLog("Hardware Version: ");
        AppendLog(strHardware);
        AppendLog("\n");

        const std::string strSerial = SerialText(module);
        if (controls.pSerial)
            controls.pSerial->SetLabelText(CCodePage::ToWx(strSerial));
        AppendLog("Serial Number: ");
        AppendLog(strSerial);
        AppendLog("\n");
    }
}
