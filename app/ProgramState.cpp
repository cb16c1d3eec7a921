/*
 * Defines the two globals that the window's start-up fills in.
 */
#include "app/ProgramState.h"

std::string CurrentVersion;
const TFileList* FileList = nullptr;
