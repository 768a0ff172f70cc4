#pragma once
// WebKit stand-in (the parts the desktop app uses): the system web view, on WebKitGTK 4.1.

#include "WebKit/WKURLSchemeHandler.h"
#include "WebKit/WKUserContentController.h"
#include "WebKit/WKWebView.h"
