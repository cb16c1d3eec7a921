#pragma once
// TEMPORARY while publish/ is regrouped: the list library is in core/.
#include "core/FileList.h"
