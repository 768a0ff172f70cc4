#pragma once
// The host's upload budget, whole: its words and bands, what is known of the upload, the
// planner, the upload probes and the GameStream messages.

#include "budget/stream_budget_bands.h"
#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_loss.h"
#include "budget/stream_budget_memory.h"
#include "budget/stream_budget_messages.h"
#include "budget/stream_budget_path.h"
#include "budget/stream_budget_planner.h"
#include "budget/stream_budget_probe.h"
#include "budget/stream_budget_vocabulary.h"
