#include "agent/core/app.h"

void CKORVAApp::ApplyProcessorProfile(BOOL boost) {
    m_Boosted = boost;
}
