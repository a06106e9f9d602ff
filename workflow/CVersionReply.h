#ifndef VANTORIX_WORKFLOW_CVERSIONREPLY_H
#define VANTORIX_WORKFLOW_CVERSIONREPLY_H

#include "records/CReplyDecoder.h"

#include <memory>

// A version reply whose "v" has been seen is decoded as it arrives, over as
// many steps as it takes; once evaluated, the rest of it is still decoded and
// dropped, so that no byte of it is taken for the start of a new reply.
struct CVersionReply
{
    std::unique_ptr<CReplyDecoder> m_pDecoder;
    bool m_bEvaluated = false;
    int m_iIdleSteps = 0;

    bool IsOpen() const { return m_pDecoder != nullptr; }
};

#endif
