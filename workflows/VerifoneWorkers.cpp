/*
 * Worker bodies for the two Verifone loads. Each makes sure the process-wide cached bundle is
 * filled: the Vx805 one from the load server, the P400 one from a package file. It then unpacks
 * that bundle through the pad, runs the pad step and reports the result to the server. The return
 * value is 0 only when a loaded pad was reported successfully. Every failure returns its own code
 * and leaves its reason in the job.
 */
#include "workflows/VerifoneWorkers.h"

#include "pad/VerifonePad.h"
#include "platform/WorkingFiles.h"
#include "server/OutcomeCodes.h"
#include "workflows/OutcomeReport.h"
#include "workflows/VerifoneCaches.h"
#include "job/LoadJob.h"

namespace korvane {
namespace {

// The pad step is over: "LOADED" with `succeeded` once the server took the
// report, or `failureOutcome` reported.
int reportPadStep(VerifonePad& pad, LoadJob& job, bool loaded, const char* failureOutcome) {
    job.loadReport.outcome = loaded ? kOutcomeLoaded : failureOutcome;
    // A report that fails returns failure even for a loaded pad, and a failed load returns failure
    // even after it was reported.
    if (!pad.ReportLoadStatus()) {
        job.errorText = kSendLoadIdentifierFailed + pad.LastErrorText();
        return kVerifoneLoadFailed;
    }
    if (!loaded) return kVerifoneLoadFailed;
    job.succeeded = true;
    return 0;
}

bool unpack(VerifonePad& pad, LoadJob& job, const CachedBundle& cache) {
    job.loadReport.reportedAppVersion = cache.version;
    // Both images point into the process-wide cache, which outlives the job's use of these
    // pointers.
    job.applicationImage = &cache.image;
    job.configImage = &cache.image;
    if (pad.unpackBundle()) return true;
    job.errorText = "Error trying to unpack load:\r\n" + pad.LastErrorText();
    return false;
}

}  // namespace

int vx805Worker(LoadJob& job, const InstallationConfig& installation) {
    job.postStatus("Connecting to Server to retrieve for Application ... ");
    VerifonePad pad(installation, &job);
    job.postStatus("Connecting to server to retrieve application... ");
    CachedBundle& cache = verifoneCaches().vx805;
    std::string& cachedPackage = verifoneCaches().vx805Package;

    if (job.needRemoteRetrieval) {
        // The package name is cleared before fetching, so an interrupted fetch never leaves it
        // naming a bundle.
        cachedPackage.clear();
        // The fetch writes straight into the cache, and the target is reset right after so that no
        // later download lands there.
        job.downloadTarget = &cache.image;
        const bool fetched = pad.FetchApplication(false);
        job.downloadTarget = nullptr;
        if (!fetched) {
            // Half a bundle must never pass for a cached one at the next press.
            cache.forget();
            job.errorText = "Error Returned trying to retrieve remote load:\r\n" + pad.LastErrorText();
            job.loadReport.outcome = kOutcomeFailDownloadFiles;
            return kVerifoneRetrievalFailed;
        }
        // On success the cache records the fetched version and the package it holds. loadVx805
        // compares that package name at the next press.
        cache.version = job.fetchedVersion;
        cachedPackage = job.deviceInfo.padModel;
        job.needRemoteRetrieval = false;
    }

    if (!unpack(pad, job, cache)) return kVerifoneUnpackFailed;
    // loadEvoload returning 2 counts as loaded; any other value is reported as
    // kOutcomeFailLoadCommServer.
    return reportPadStep(pad, job, pad.loadEvoload() == 2, kOutcomeFailLoadCommServer);
}

int p400Worker(LoadJob& job, const InstallationConfig& installation) {
    job.postStatus("Connecting to Server to retrieve for Application ... ");
    VerifonePad pad(installation, &job);
    job.postStatus("Connecting to server to retrieve application... ");
    CachedBundle& cache = verifoneCaches().p400;

    if (job.needRemoteRetrieval) {
        // The cache is emptied first, so a missing or unreadable file leaves nothing that a later
        // press would take for a read package.
        cache.forget();
        if (!fileExists(kP400PackageFile)) {
            job.loadReport.resultText = "Could not find upgrade file.";
            job.loadReport.outcome = kOutcomeFailDownloadFiles;
            return kVerifonePackageMissing;
        }
        std::string error;
        if (!readWholeFile(kP400PackageFile, cache.image, error)) {
            job.loadReport.resultText = "Could not open upgrade file. Message: " + error;
            job.loadReport.outcome = kOutcomeFailDownloadFiles;
            return kVerifonePackageUnreadable;
        }
        job.needRemoteRetrieval = false;
    }

    if (!unpack(pad, job, cache)) return kVerifoneUnpackFailed;
    const bool loaded = pad.loadAdkAndXpi() == 2;
    // The step names the archive that failed; without one (its files could
    // not be written) the failure is the pad step's as a whole.
    const std::string recorded = job.loadReport.outcome;
    // recorded is a copy because reportPadStep overwrites job.loadReport.outcome with
    // failureOutcome, and that pointer must not point into the string being assigned.
    return reportPadStep(pad, job, loaded, recorded.empty() ? kOutcomeFailLoadCommServer : recorded.c_str());
}

}  // namespace korvane
