#include "app/ProgramState.h"

std::string CurrentVersion;
std::unique_ptr<TFileList> FileList;
