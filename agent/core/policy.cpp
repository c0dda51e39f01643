#include "agent/core/policy.h"

#include "agent/core/app.h"

void EvaluateLoad() {}
