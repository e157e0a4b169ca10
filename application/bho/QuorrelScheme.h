#pragma once
// The address scheme through which the site's pages show the local preview pictures of the
// favourites (the browser engine refuses file addresses in http pages). The browser engine
// learns a scheme only before it starts: a host calls RegisterSchemes() early in main(), before
// the application object exists. Header only, so that a host needs no link to the library.
// The library exports the same as the C function Quorrel_RegisterSchemes().
#include <QByteArray>
#include <QWebEngineUrlScheme>

namespace Quorrel {

// pavlune-preview:/<size>/<file>, e.g. pavlune-preview:/186x105/12345.bmp
inline constexpr const char* kPreviewScheme = "pavlune-preview";

inline void RegisterSchemes() {
  const QByteArray name(kPreviewScheme);
  if (QWebEngineUrlScheme::schemeByName(name).name() == name) return;
  QWebEngineUrlScheme scheme(name);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace Quorrel
