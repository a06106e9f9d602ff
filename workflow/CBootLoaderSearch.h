#ifndef VANTORIX_WORKFLOW_CBOOTLOADERSEARCH_H
#define VANTORIX_WORKFLOW_CBOOTLOADERSEARCH_H

#include "workflow/WorkflowPhase.h"

#include <string>

struct CWorkflowParts;

// A Handset that answers from its boot loader: its record's version looked
// up on the server, one version folder per record, from "Latest" on. Found,
// the Handset is written again at once; found nowhere, the operator is told
// whom to call.
class CBootLoaderSearch
{
public:
    explicit CBootLoaderSearch(CWorkflowParts* pParts);
    virtual ~CBootLoaderSearch();

    // The boot loader's record at iPos of the receive buffer, in ePhase.
    PhaseStep Found(WorkflowPhase ePhase, int* piInterval, int iPos);
    // The lookup moved on; under way while its server operation is.
    PhaseStep Step(WorkflowPhase ePhase, int* piInterval);
    bool IsUnderWay() const;

private:
    // The boot loader's version was not found in directory iSearched; once
    // every directory has been searched the operator is told and the
    // workflow ends (true).
    bool NotFound(int iSearched, const std::string& strVersion);

    CWorkflowParts* m_pParts;
    // The version text of the last record, 8 digits of hundredths.
    std::string m_strVersion;
    // The folders are searched one by one: the first searched (-1 none yet)
    // and the names of those searched.
    int m_iFirstDir;
    std::string m_strSearched;
};

#endif
