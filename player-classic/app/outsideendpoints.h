#pragma once
// The outside services the player only calls: a STUN server that tells the player its public
// IPv4 address, and a connection-test service that answers on the GameStream ports. Their host
// names are settings-store keys, unset by default because the project runs no such public
// service; unset, the STUN lookup fails without a request and the port test cannot decide.
// The documentation wiki that the interface's Help buttons open is such a setting too.
// So is the community chat's invitation address behind the tool bar's community button.

#include <QString>
#include <QUrl>

namespace OutsideEndpoints {

inline constexpr const char* k_StunServerKey = "stunserver";
inline constexpr const char* k_ConnectionTestServerKey = "connectiontestserver";
inline constexpr const char* k_DocumentationWikiKey = "documentationwiki";
inline constexpr const char* k_CommunityChatKey = "communitychat";

inline constexpr unsigned short k_StunPort = 3478;
inline constexpr unsigned short k_ConnectionTestPort = 443;

// The result of a STUN lookup when no server is set.
inline constexpr int k_NoStunServer = -1;

// The trimmed host names; empty when unset.
QString stunServer();
QString connectionTestServer();

// QbFindExternalAddressIP4 against the set server on the STUN port: 0 with the address in
// network byte order, else an error number (k_NoStunServer when none is set).
int findExternalAddressIP4(unsigned int* wanAddress);
// QbTestClientConnectivity against the set service with the reference port 443: 0 when no
// requested port failed, the failed ports' flags, or -1 when the test could not be made
// (also when no service is set).
int testClientConnectivity(unsigned int portFlags);

// The HTTPS address of `path` on the web server a settings key names ("host" or "host:port").
// Invalid when the key is unset, and, with a warning naming `what`, when it holds more than a
// host and a port, so the setting cannot change the scheme or the path.
QUrl httpsUrlFromSetting(const char* key, const QString& path, const char* what);

// The address of a page of the documentation wiki: the set base address (http or https) with
// the page name as its last path segment. Invalid when unset, and, with a warning, when the
// setting is no plain web address (another scheme, user information, a query or a fragment),
// so that it cannot make the browser open anything but a web page.
QUrl wikiPageUrl(const QString& page);

// The community chat's invitation address as set (http or https). Invalid when unset, and,
// with a warning, when the setting is no plain web address, as above.
QUrl communityChatUrl();

} // namespace OutsideEndpoints
