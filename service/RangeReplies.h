#pragma once
// Replies chosen per id range on the command line, for tests of how the helper takes what the
// service sends: a sizes reply of any text and status, and full-size pictures that answer an
// error status.
//
//   --sizes-reply FIRST-LAST[:STATUS]=TEXT   getres.php for ids FIRST..LAST answers STATUS
//                                            (default 200) with TEXT ("\n" stands for a line
//                                            end); pictures/<W>x<H>/<id>.jpg of those ids is
//                                            drawn in any size W x H
//   --picture-status FIRST-LAST=STATUS       full-size pictures of ids FIRST..LAST answer
//                                            STATUS (300-599) with an HTML page
#include "service/Site.h"

#include <QByteArray>
#include <QList>
#include <optional>

class QCommandLineParser;

namespace pavsvc {

struct RangeReplies {
  struct Sizes {
    long long first = 0, last = 0;
    int status = 200;
    QByteArray text;
  };
  struct Status {
    long long first = 0, last = 0;
    int status = 0;
  };
  QList<Sizes> sizes;
  QList<Status> pictures;
};

void AddRangeReplyOptions(QCommandLineParser& parser);
// False when a value is malformed.
bool ReadRangeReplyOptions(const QCommandLineParser& parser, RangeReplies& out);

// The reply for the request when a range covers it.
std::optional<Response> RangeReply(const RangeReplies& ranges, const Request& request);

}  // namespace pavsvc
