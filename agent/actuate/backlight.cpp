#include "agent/core/app.h"

void CKORVAApp::SetBacklightSaving(BOOL release) {
    if (release) {
        m_BacklightSaving = FALSE;
    }
}
