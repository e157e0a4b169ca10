#pragma once
// Serves the local preview pictures of the favourites (the data folder's favorites/preview/
// folders of the four preview sizes) to the site's pages under the scheme of QuorrelScheme.h,
// and nothing else.
#include <QString>

class QWebEngineProfile;

namespace Quorrel {

// Installs the handler on profile once.
void InstallPreviewScheme(QWebEngineProfile* profile);

// The file that pavlune-preview:/<size>/<file> stands for; empty when the address names
// nothing that may be served (unknown size, a file name that is not one plain .bmp or .jpg
// name, a file outside its folder or missing).
QString PreviewFileOf(const QString& path);

}  // namespace Quorrel
