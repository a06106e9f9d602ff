#ifndef VANTORIX_WORKFLOW_CUPDATEPLAN_H
#define VANTORIX_WORKFLOW_CUPDATEPLAN_H

#include "records/UnitVersions.h"

#include <string>

// What the decision on the unit's versions left to write, module by module,
// and the offered updates that cannot be done, one line each ("LSS Module not
// updated (...)\n"), so the unit is never called up to date while one is left.
struct CUpdatePlan
{
    bool m_abWrite[3] = {false, false, false};
    std::string m_strSkipped;

    bool Any() const { return m_abWrite[MODULE_HANDSET] || m_abWrite[MODULE_LSS] || m_abWrite[MODULE_SENSOR]; }
    // The module written next: Sensor Module, LSS Module, Handset; an LSS
    // Module whose end was never reported goes before the Sensor Module, so
    // that the pages still waiting for it are taken by its own end.
    int NextModule(int iUnfinishedModule) const
    {
        const bool bLssFirst = m_abWrite[MODULE_LSS] && iUnfinishedModule == MODULE_LSS;
        if (m_abWrite[MODULE_SENSOR] && !bLssFirst)
            return MODULE_SENSOR;
        if (m_abWrite[MODULE_LSS])
            return MODULE_LSS;
        return MODULE_HANDSET;
    }
};

#endif
