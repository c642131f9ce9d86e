// The capture's health as the pill sees it: the capture library's own types.
#pragma once

#include "capture/capture_health.h"
