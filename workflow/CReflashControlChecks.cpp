#include "workflow/CReflashControl.h"

#include "output/COutput.h"
#include "workflow/ControlConstants.h"

#include <string>

// ---------------------------------------------------------------------------
// Checks that keep the operator from being told a falsehood or being left in
// a screen that cannot end

const char* CReflashControl::ModuleName(int iModule)
{
    if (iModule == MODULE_SENSOR)
        return "Sensor Module";
    if (iModule == MODULE_LSS)
        return "LSS Module";
    return "Handset";
}

bool CReflashControl::CheckImage(int iModule)
{
    if (m_iCheckedModule == iModule)
        return true;
    if (m_Reflash.LoadImage(iModule, m_Versions))
    {
        m_iCheckedModule = iModule;
        return true;
    }
    // An empty, foreign or cut-short file would be "written" in no time and
    // reported complete: it is refused with its cause instead.
    const std::string strModule = ModuleName(iModule);
    m_pOutput->AppendLog("*** " + strModule + " firmware file " + m_Versions.GetUpdateFile(iModule) +
                         " could not be used (" + m_Reflash.GetImage().DescribeProblem() + ") ***\n");
    m_pOutput->SetInstruction(strModule + " firmware file\ncould not be used.\nExit to finish.");
    ShowServerProblem();
    m_bHalted = true;
    return false;
}
