#pragma once
// The console printer: results, progress and tables on Out; warnings and
// failure details on Err. Plain text, no colour, unbuffered. It is also the
// packaging engine's Logger. While one of its progress displays is up,
// every line it prints first blanks the display's line (see LiveLine).

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "base/sink.h"
#include "util/live_line.h"
#include "util/progress_bar.h"
#include "util/spinner.h"

namespace qh::util {

class Output : public Logger {
 public:
  // The clock is its progress bars'.
  Output(TextSink& out, TextSink& err, int inputFd = 0, ProgressBar::Clock clock = std::chrono::steady_clock::now)
      : out_(out), err_(err), inputFd_(inputFd), clock_(std::move(clock)) {}

  void success(const std::string& message);
  void info(const std::string& message) override;
  void heading(const std::string& message);
  void error(const std::string& message);
  void errorDetail(const std::string& message, const qh::Error& error);
  void warning(const std::string& message);
  void warn(const std::string& message) override;
  void field(const std::string& label, const std::string& value);
  void table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);
  std::unique_ptr<ProgressBar> uploadProgressBar(int64_t totalBytes, const std::string& description);
  // The upload display on sink, which is out() or err().
  std::unique_ptr<ProgressBar> uploadProgressBarOn(TextSink& sink, int64_t totalBytes, const std::string& description);
  // The upload display as an upload shows it: drawn on err() when that is
  // a terminal, else none, so piped and captured output stays clean.
  std::unique_ptr<ProgressBar> watchedUploadBar(int64_t totalBytes, const std::string& description);

  void step(int index, int total, const std::string& message);
  // Asks a yes/no question; true only for the answer "y".
  bool confirm(const std::string& question);
  std::unique_ptr<ProgressBar> newProgressBar(int64_t totalBytes, const std::string& description);
  std::unique_ptr<Spinner> newSpinner(const std::string& description);

  TextSink& out() { return out_; }
  TextSink& err() { return err_; }

 private:
  void print(TextSink& sink, const std::string& text);

  TextSink& out_;
  TextSink& err_;
  int inputFd_;
  ProgressBar::Clock clock_;
  LiveLine live_;
};

}  // namespace qh::util
