#include "EDSDKBridge/EDSDKLog.h"

// Debug output stays off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lcEdsdk, "lumabo.edsdk", QtInfoMsg)
