#include "net/conn_inbox.h"

namespace brikal::net {

std::shared_ptr<Inbox> OpenInbox(const ConnPtr& conn) {
  auto in = std::make_shared<Inbox>(kInboxLines);
  if (!conn) {
    in->Close();
    return in;
  }
  // The handler belongs to the connection: it holds it weakly, or neither would go.
  conn->SetHandler([in, weak = std::weak_ptr<Conn>(conn)](wire::CommandPtr command) {
    if (!command) {
      in->Close();
    } else if (!in->TrySend(std::move(command))) {
      if (auto c = weak.lock()) c->Close();
    }
  });
  return in;
}

}  // namespace brikal::net
