#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>

#include "publish/common/Output.h"
#include "publish/release/ObjectStore.h"
#include "publish/release/Release.h"

// The patches a release makes for players at the other releases the folder keeps: for each file
// of the new manifest (the list aside), one from that file's object in each kept release to the new
// file's object (patch/Patch.h), stored as an object itself and listed in the patch index
// (verify/PatchIndex.h) that the manifest names, so that the signature covers it. A patch is kept
// only when it is under 80 % of the file it makes.
namespace publish {

// Makes the patches into `objects`, which holds the objects of the old files and of the new ones
// (`digests`, by server name). A pair that the newest recorded release's index lists, with its
// patch in the store, is taken as it is. Throws ECannotRun.
TPatchesMade MakePatches(const TReleaseOptions& options, const std::map<std::string, std::string>& digests,
                         TObjectStore& objects, const TOutput& output);

// How many pairs of versions the release would make patches between, at most: the new digests of
// the files it copies are not known before they are copied. Reads only.
std::size_t PatchPairsToConsider(const TReleaseOptions& options, const TReleaseDecision& decision);

// "patches: 4 made, 2 reused, 1 not kept (no saving); 1,234,567 bytes" (of the patches the index
// lists), after the notes.
void PrintPatches(std::ostream& out, const TPatchesMade& patches);

}  // namespace publish
