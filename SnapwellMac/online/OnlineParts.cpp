/*
 * Builds the online gallery's and Google Drive's clients and uploaders from one context, giving
 * each uploader the same client object that is handed out in the returned parts.
 */
#include "online/OnlineParts.h"

#include "online/CloudClient.h"
#include "online/CloudUploader.h"
#include "online/DriveUploader.h"
#include "online/GoogleAuth.h"
#include "online/OnlineLog.h"

namespace Snapwell {

OnlineParts OnlineParts::make(const OnlineContext& context) {
    // The booth key and the token never travel in clear: an address that is not https leaves the
    // online gallery off.
    const QUrl cloudBase = CloudConfig::apiAddress(context.cloudBaseURL.toString());
    // An empty address means an installation without a gallery and passes silently; only a given
    // address that was refused is logged. The client is made in either case, so cloud is never
    // null.
    if (cloudBase.isEmpty() && !context.cloudBaseURL.isEmpty()) {
        qCWarning(lcOnline).noquote() << QStringLiteral("CloudClient: the online gallery's address is not an "
                                                        "https address; the online gallery stays off");
    }
    auto cloud = std::make_shared<CloudClient>(cloudBase, context.transport, context.secrets);
    auto google = std::make_shared<GoogleAuth>(context.driveConfig, context.transport, context.defaults,
                                               context.secrets);
    OnlineParts parts;
    parts.cloud = cloud;
    // A second client here would not see what changes in the one handed out.
    parts.cloudUploader = std::make_shared<CloudUploader>(cloud, context.events);
    parts.google = google;
    parts.driveUploader = std::make_shared<DriveUploader>(google, context.events, context.defaults);
    return parts;
}

} // namespace Snapwell
