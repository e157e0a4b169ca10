/*
 * Makes each favourite's preview button open the favourites page's preview overlay. setImg drops
 * any listener the object held and asks a DOM batch for a click listener. It returns the slot that
 * bindImg later uses to keep the subscription once the batch has run. On a click, img_onclick
 * reads the language and the screen shape, and builds the button, picture and link markup. It
 * sends one list of element, property and value triples to the page, where kOverlayScript applies
 * them in order.
 */
#include "bho/clsImage.h"

#include "bho/mdlBHO.h"
#include "core/clsINI.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/SharedFile.h"

#include <QJsonArray>
#include <QUrl>

namespace Quorrel {

namespace {

// Sets the properties in order; stops at the first element that is missing.
const QString kOverlayScript = QStringLiteral(
    "for (var i = 0; i < args.length; i++) {\n"
    "  var e = pv.el({ id: args[i][0] });\n"
    "  if (!e) return i;\n"
    "  pv.set(e, args[i][1], args[i][2]);\n"
    "}\n"
    "return args.length;");

// Reads section and key from the install path's lang/<language>.ini. A language that is not a
// plain path component, or a value the INI reader reports as null, gives an empty text.
QString LanguageText(const QString& language, const QString& section, const QString& key) {
  if (!platform::IsPlainPathComponent(language)) return {};
  clsINI lang;
  lang.setFileName(mdlDataDir::GetInstallPath() + QStringLiteral("/lang/") + language + QStringLiteral(".ini"));
  const QString text = lang.Value(section, key);
  return platform::IsNulText(text) ? QString() : text;
}

// Accepts only ASCII letters, digits, "-" and "_": "pt-BR" passes, while "en us" and "ü" fail. An
// empty code passes.
bool IsLanguageCode(const QString& language) {
  for (const QChar ch : language)
    if (!(ch.isLetterOrNumber() && ch.unicode() < 0x80) && ch != QLatin1Char('-') && ch != QLatin1Char('_')) return false;
  return true;
}

}  // namespace

int clsImage::setImg(platform::DomBatch& batch, const platform::DomTarget& img) {
  img_.Reset();
  return batch.OnClick(img, [this] { return img_onclick(); }, true);
}

void clsImage::bindImg(platform::DomBatch& batch, int slot) { img_ = batch.TakeClick(slot); }

bool clsImage::img_onclick() {
  // 1. Settings and language file.
  const QString language = mdlBHO::Language();
  const QString title = LanguageText(language, QStringLiteral("other"), QStringLiteral("0001"));

  // 2. Document and screen shape.
  if (!mie) return false;
  platform::Dom doc = mie->Document();
  if (doc.IsNull()) return false;
  const bool wide = mdlBHO::IsWideScreen();
  const QString S = wide ? QStringLiteral("wide") : QStringLiteral("normal");
  // A width-to-height ratio of 1.5 or more counts as wide: 1920x1080 (1.78) uses the wide elements
  // and 640x360, while 1280x1024 (1.25) uses the normal elements and 640x480.
  const QString size = wide ? QStringLiteral("640x360") : QStringLiteral("640x480");

  const QString Q = QStringLiteral("\"");
  const QString lang = mdlBHO::HtmlEscape(language);
  // The id is percent-encoded for the address and then HTML-escaped for the attribute, so id "a b"
  // becomes "a%20b".
  const QString idInUrl = mdlBHO::HtmlEscape(QString::fromLatin1(QUrl::toPercentEncoding(wid)));

  // 5. The set-as-wallpaper button.
  QString button = "<a href=" + Q + mdlBHO::HtmlEscape(mdlBHO::BaseUrl()) + "setwallpaper/" + idInUrl + Q +
                   "><img border=" + Q + "0" + Q + " src=" + Q +
                   "/img/#lang#_preview_div_set_as_desktop_background.png" + Q + " onMouseOver=" + Q +
                   "this.src='/img/#lang#_preview_div_set_as_desktop_background_hover.png'" + Q +
                   " onMouseOut=" + Q + "this.src='/img/#lang#_preview_div_set_as_desktop_background.png'" + Q +
                   "></a>";
  // The language goes into script attributes too: only a code of letters, digits, "-" and "_".
  button.replace(QStringLiteral("#lang#"), IsLanguageCode(language) ? language : QString());

  // 6. The preview picture.
  const QString source = mdlBHO::UseLocalPreview(size, wid)
                             ? mdlBHO::LocalPreviewUrl(size, wid)
                             : "/pictures/" + size + "/" + QString::fromLatin1(QUrl::toPercentEncoding(wid)) + ".jpg";

  // 7. The link to the wallpaper's page (the anchor stays open).
  const QString link = "<a href=" + Q + "/" + lang + "/wallpaper/" + idInUrl + ".htm" + Q + "><img width=" + Q +
                       "24" + Q + " height=" + Q + "24" + Q + " style=" + Q + "cursor: pointer" + Q + " src=" + Q +
                       "/img/download_1.png" + Q + " title=" + Q + mdlBHO::HtmlEscape(title) + Q + ">";

  // Each operation is one JSON triple, [element id, property path, value], as kOverlayScript reads
  // it.
  auto op = [](const QString& elementId, const char* property, const QString& value) {
    return QJsonArray{elementId, QLatin1String(property), value};
  };
  // The script keeps this order. The four overlay divs are hidden first, and the picture's src is
  // set while the loading block covers it. The overlay is shown last, so a missing element stops
  // the run before the overlay appears.
  const QJsonArray ops{
      // 3.
      op("backdiv_preview_normal", "style.display", "none"),
      op("forediv_preview_normal", "style.display", "none"),
      op("backdiv_preview_wide", "style.display", "none"),
      op("forediv_preview_wide", "style.display", "none"),
      // 4.
      op("preview_" + S, "style.display", "block"),
      op("preview_image_" + S, "style.display", "none"),
      op("preview_load_" + S, "style.display", "block"),
      op("buttons_" + S, "style.display", "none"),
      // 5.
      op("setas_" + S, "innerHTML", button),
      // 6.
      op("preview_image_" + S, "src", source),
      // 7.
      op("show_from_p_" + S, "innerHTML", link),
      // 8.
      op("add_to_f_from_p_" + S, "innerHTML", QString()),
      // 9.
      op("px_" + S, "style.display", "none"),
      // 10.
      op("overlay", "style.display", "block"),
  };
  doc.Call(kOverlayScript, ops);
  return false;
}

}  // namespace Quorrel
