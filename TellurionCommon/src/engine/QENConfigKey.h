#pragma once

#include <cstdint>

// The keys of the SDK's configuration list that the engine writes. Where the engine's use does
// not show a key's meaning, the name says only how it is used. Pairs with the same text (the
// proxy's 32/36 ..., the tunnel's 46/48 ...) are both written every time.
enum class QENConfigKey : int32_t {
  SecurityProfile = 1,   // "Lymv_Isjtno" while encrypting, empty otherwise
  Transport = 2,         // "TCP" or "TLS"
  SecurityOption = 3,    // "off" in both encryption states
  UserName = 5,
  AuthorizationName = 7,
  Password = 8,
  Fixed9 = 9,            // default only
  CallRate = 10,         // decimal kbit/s
  MediaEncryption = 11,  // "auto" while encrypting, "off" otherwise
  Svc = 18,              // "true" or "false"
  LogLevel = 19,         // "DEBUG", "INFO", "WARN" or "ERROR"
  UserAgent = 20,
  Qos = 25,              // the page's "qos" switch
  Dba = 26,              // the page's "dba" switch
  Fixed27 = 27,          // default only
  Lpr = 28,              // the page's "lpr" switch
  ProxyInUse = 31,       // "true" while the call goes through an HTTP proxy
  ProxyHost = 32,
  ProxyPort = 33,
  ProxyUser = 34,
  ProxyPassword = 35,
  ProxyHostCopy = 36,
  ProxyPortCopy = 37,
  ProxyUserCopy = 38,
  ProxyPasswordCopy = 39,
  Product = 40,          // "VNTR_QEN_TELLURION"
  Fixed41 = 41,          // default only
  TunnelInUse = 45,      // "true" while the call goes through the HTTP tunnel
  TunnelHost = 46,
  TunnelPort = 47,
  TunnelHostCopy = 48,
  TunnelPortCopy = 49,
  TunnelMediaTransport = 50,  // "TCP/RTP/AVP"
  TunnelMedia = 51,           // "true" with the tunnel
  Content = 54,               // content sharing (BFCP), "true" or "false"
  Fixed60 = 60,               // default only
  Fixed61 = 61,               // default only
  Fixed62 = 62,               // default only
  Fixed63 = 63,               // default only
  CrashDump = 65,             // the SDK's crash dumps
};
