#pragma once

#include <vector>

#include "net/DownloadRequest.h"
#include "net/Transfer.h"

namespace net {

// The offer that applies to a target whose bytes on the disk have the digest `local`: the smallest
// such, or none.
const TPatchOffer* ChoosePatch(const std::vector<TPatchOffer>& offers, const verify::TSha256Digest& local);

// Makes the request's target from its bytes on the disk and `offer`: the patch is fetched beside the
// target (resumed, retried and tried at the mirrors as any download, and checked against its digest),
// applied into the target's partial download, and the result replaces the target only when it has
// the request's expected digest. On failure the target is as it was, and nothing of the attempt but
// a patch fetched in part (kept to be resumed) is left.
TDownloadResult RunPatched(const TDownloadRequest& request, const TPatchOffer& offer, TTransferHost& host);

}  // namespace net
