// One page connected to the board view, as the view sees it (the WebSocket
// behind it lives in web_page_connection.cpp), and the view as the connections
// see it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace app::web {

using Message = std::shared_ptr<const std::string>;

// What a message is to a page's queue (web_outbox.h says what each kind
// does to the ones waiting).
enum class MessageKind : uint8_t { Hello, State, Batch, Role, Devices, Fault, Reply, Inputs };

class Page {
 public:
  virtual ~Page() = default;
  // Queues a message.  A batch may be dropped when the page has fallen too
  // far behind (the page then wants a fresh state), a newer message of
  // some kinds takes the place of an older one waiting, and a page's
  // replies wait in a small number only.
  virtual void send(Message m, MessageKind kind) = 0;
  // The page dropped batches and needs the whole state before the next one.
  virtual bool needs_resync() const = 0;
  virtual void resynced() = 0;
  virtual void close() = 0;
  // Where the page connects from, for messages ("127.0.0.1:40312").
  virtual std::string peer() const = 0;
};

// A waveform file made for one download: open for reading from its start
// and with no name on disk (nobody else can open it, and it is gone once
// it is closed), holding one of the view's few places for downloads until
// it goes.
class Download {
 public:
  Download(int fd, std::function<void()> release) : fd_(fd), release_(std::move(release)) {}
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  std::function<void()> release_;
};

class PageHub {
 public:
  virtual ~PageHub() = default;
  virtual void page_opened(const std::shared_ptr<Page>& page) = 0;
  virtual void page_message(Page& page, std::string_view text) = 0;
  virtual void page_closed(Page& page) = 0;
  // Makes the waveform download away from the board's thread and calls
  // `done` on the io_context with the file to send, or nothing and a reason
  // (`busy`: as many downloads as the view allows are being made or sent).
  using VcdDone = std::function<void(std::shared_ptr<Download> file, const std::string& error, bool busy)>;
  virtual void make_vcd(VcdDone done) = 0;
};

}  // namespace app::web
