#include "clips/clips.h"
