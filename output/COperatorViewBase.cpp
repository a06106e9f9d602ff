/*
 * Keeps the state behind an operator's display and passes finished texts to the Show... hooks that
 * a derived view implements. Setters for causes and notes compare with the stored text first, so a
 * repeated call neither redraws nor logs again. Headings, causes, versions and messages all reach
 * the log through AppendLog, while activity and notes are only displayed.
 */
#include "output/COperatorViewBase.h"

#include "output/CLogFile.h"
#include "output/CSafeText.h"
#include "records/UnitVersions.h"

COperatorViewBase::COperatorViewBase()
    : m_usTicks(0),
      m_ucDots(0),
      m_pLogFile(nullptr)
{
}

COperatorViewBase::~COperatorViewBase() = default;

void COperatorViewBase::SetActivity(const std::string& strText)
{
    m_strActivity = strText;
    RefreshActivity();
}

void COperatorViewBase::RefreshActivity()
{
    ShowActivityText(m_strActivity + std::string(m_ucDots, '.'));
}

void COperatorViewBase::Tick(float fStepsPerSecond)
{
    // The count must exceed the rate: with 10.0, ten calls store 1 to 10 and the eleventh resets
    // the count and adds a dot.
    const unsigned short usNext = static_cast<unsigned short>(m_usTicks + 1);
    if (static_cast<float>(usNext) > fStepsPerSecond)
    {
        m_usTicks = 0;
        // Dots run 0, 1, 2, 3 and back to 0; SetActivity leaves them where they are.
        m_ucDots = (m_ucDots + 1 == 4) ? 0 : static_cast<unsigned char>(m_ucDots + 1);
        RefreshActivity();
        return;
    }
    m_usTicks = usNext;
}

void COperatorViewBase::ShowCause(const std::string& strCause)
{
    if (strCause == m_strCause)
        return;
    m_strCause = strCause;
    // An empty cause clears the line without a log entry; the same cause arriving after that is
    // logged again.
    if (!strCause.empty())
        AppendLog("Cause: " + strCause + "\n");
    RefreshDetail();
}

void COperatorViewBase::ClearCause()
{
    ShowCause("");
}

void COperatorViewBase::SetWritingNote(const std::string& strNote)
{
    if (strNote == m_strWritingNote)
        return;
    m_strWritingNote = strNote;
    RefreshDetail();
}

void COperatorViewBase::SetExitNote(const std::string& strText)
{
    if (strText == m_strExitNote)
        return;
    m_strExitNote = strText;
    ShowExitNoteText(m_strExitNote);
}

void COperatorViewBase::SetStandingCause(const std::string& strCause)
{
    // Trailing line feeds go before the comparison, so "Fault\n" equals "Fault". For empty or
    // all-newline text the search gives npos, and npos + 1 wraps to 0, leaving an empty line.
    const std::string strLine = strCause.substr(0, strCause.find_last_not_of('\n') + 1);
    if (strLine == m_strStandingCause)
        return;
    m_strStandingCause = strLine;
    if (!strLine.empty())
        AppendLog("Cause: " + strLine + "\n");
    RefreshDetail();
}

void COperatorViewBase::RefreshDetail()
{
    // A standing cause outranks the writing note and reappears once the passing cause is cleared.
    ShowDetailText(!m_strCause.empty() ? m_strCause : !m_strStandingCause.empty() ? m_strStandingCause : m_strWritingNote);
}

void COperatorViewBase::SetHeading(int iModule, const std::string& strText)
{
    ShowHeadingText(iModule, strText);
    AppendLog(strText);
    AppendLog("\n");
}

void COperatorViewBase::SetHandsetHeading(const std::string& strText) { SetHeading(MODULE_HANDSET, strText); }
void COperatorViewBase::SetLssHeading(const std::string& strText) { SetHeading(MODULE_LSS, strText); }
void COperatorViewBase::SetSensorHeading(const std::string& strText) { SetHeading(MODULE_SENSOR, strText); }

void COperatorViewBase::ShowVersions(const UnitVersions* pVersions)
{
    // Titles are matched to aModule by index, so both must keep the same order.
    static const char* const TITLES[NUM_VERSION_MODULES] = {"Handset", "LSS Module", "Sensor Module", "CO2 Sensor"};
    for (int iModule = 0; iModule < NUM_VERSION_MODULES; ++iModule)
    {
        const ModuleVersions& module = pVersions->aModule[iModule];
        const std::string strTitle = TITLES[iModule];
        const std::string strSoftware = SoftwareText(module);
        const std::string strHardware = HardwareText(module);
        const std::string strSerial = SerialText(module);

        AppendLog(strTitle + "\n");
        AppendLog(std::string(strTitle.size(), '-') + "\n");
        ShowModuleVersions(iModule, strTitle, strSoftware, strHardware, strSerial);
        AppendLog("Software Version: ");
        AppendLog(strSoftware);
        AppendLog("\n");
        AppendLog("Hardware Version: ");
        AppendLog(strHardware);
        AppendLog("\n");
        AppendLog("Serial Number: ");
        AppendLog(strSerial);
        AppendLog("\n");
    }
}

void COperatorViewBase::AppendLog(const std::string& strRaw)
{
    // Escaped once here, so the kept log, the page and the file receive identical text.
    const std::string strText = CSafeText::ForWindow(strRaw);
    m_strLog += strText;
    AddToLogPage(strText);
    if (m_pLogFile)
        m_pLogFile->Append(strText);
}

void COperatorViewBase::ShowMessage(const std::string& strText)
{
    // Logged first, so the entry exists while the box waits; no line end is added.
    AppendLog(strText);
    ShowMessageBox(strText);
}
