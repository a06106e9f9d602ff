/*
 * Maps part numbers and results to fixed texts. CServiceHistory stores the result texts in its
 * rows and searches for "writing" at the next start, so a changed text no longer matches rows
 * already stored.
 */
#include "history/CPartOutcome.h"

const char* CPartOutcome::PartName(int iPart)
{
    switch (iPart)
    {
    case PART_HANDSET:
        return "Handset";
    case PART_LSS:
        return "LSS Module";
    case PART_SENSOR:
        return "Sensor Module";
    default:
        return "";
    }
}

const char* CPartOutcome::ResultText(Result eResult)
{
    switch (eResult)
    {
    case WRITING:
        return "writing";
    case UPDATED:
        return "updated";
    case FAILED:
        return "failed";
    case NOT_UPDATED:
        return "not updated";
    case UP_TO_DATE:
        return "up to date";
    }
    return "";
}
