/*
 * Builds each line of console text and sends it through the one LiveLine, which the progress bars
 * made here share, so that printed lines and a bar do not run into each other. Callers' text is
 * made visible before it is printed. The sinks are held by reference and the bars are handed a
 * pointer to live_, so the sinks must outlive this object, and this object its bars.
 */
#include "util/output.h"

#include <unistd.h>

#include <algorithm>

#include "base/display_width.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/visible_text.h"

namespace qh::util {

void Output::print(TextSink& sink, const std::string& text) { live_.print(sink, text); }

// One-line results, fields and table cells show every control character as
// an escape; messages that may carry a tool's output keep their line
// breaks. Either way nothing printed can drive the terminal.
void Output::success(const std::string& message) { print(out_, visibleText(message) + "\n"); }
void Output::info(const std::string& message) { print(out_, visibleLines(message) + "\n"); }
void Output::heading(const std::string& message) { print(out_, visibleText(message) + "\n"); }
void Output::error(const std::string& message) { print(err_, visibleLines(message) + "\n"); }
// Message and error are joined first, so the error's own text is made visible too.
void Output::errorDetail(const std::string& message, const qh::Error& error) {
  print(err_, visibleLines(format("%s: %v", message, error)) + "\n");
}
void Output::warning(const std::string& message) { print(err_, format("Warning: %s\n", visibleLines(message))); }
// The Logger's name for a warning; the engine's warnings thus look the same as the commands' own.
void Output::warn(const std::string& message) { warning(message); }
void Output::field(const std::string& label, const std::string& value) {
  print(out_, format("%s: %s\n", visibleText(label), visibleText(value)));
}

// Widths count terminal cells, so columns of wide and combining characters
// line up too.
void Output::table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> heads;
  // Made visible before anything is measured, since an escape can take more cells than the
  // character it replaces.
  for (const auto& h : headers) heads.push_back(visibleText(toUpper(h)));
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows) {
    cells.emplace_back();
    // Every row gets exactly one cell per header: under three headers, a row of two gets an empty
    // third and a row of four loses its last. This keeps the index into widths in range below.
    for (size_t j = 0; j < headers.size(); ++j) cells.back().push_back(j < row.size() ? visibleText(row[j]) : "");
  }
  std::vector<size_t> widths;
  for (const auto& h : heads) widths.push_back(displayWidth(h));
  for (const auto& row : cells) {
    for (size_t j = 0; j < row.size(); ++j) widths[j] = std::max(widths[j], displayWidth(row[j]));
  }
  auto line = [&](const std::vector<std::string>& row) {
    std::string text;
    for (size_t j = 0; j < row.size(); ++j) {
      if (j) text += "   ";
      text += row[j];
      // Padding is counted in cells, not bytes: in a column 5 wide, a text of width 2 gets 3
      // spaces. The subtraction cannot go below zero, because widths[j] is the maximum over the
      // header and every row.
      text.append(widths[j] - displayWidth(row[j]), ' ');
    }
    print(out_, text + "\n");
  };
  line(heads);
  for (const auto& row : cells) line(row);
}

std::unique_ptr<ProgressBar> Output::uploadProgressBar(int64_t totalBytes, const std::string& description) {
  return uploadProgressBarOn(out_, totalBytes, description);
}

std::unique_ptr<ProgressBar> Output::uploadProgressBarOn(TextSink& sink, int64_t totalBytes,
                                                         const std::string& description) {
  return std::make_unique<ProgressBar>(sink, totalBytes, description, ProgressBarStyle{}, &live_, clock_);
}

std::unique_ptr<ProgressBar> Output::watchedUploadBar(int64_t totalBytes, const std::string& description) {
  // Callers must expect a null pointer here.
  if (!isTerminal(err_)) return nullptr;
  return uploadProgressBarOn(err_, totalBytes, description);
}

std::unique_ptr<ProgressBar> Output::newProgressBar(int64_t totalBytes, const std::string& description) {
  return std::make_unique<ProgressBar>(out_, totalBytes, description,
                                       ProgressBarStyle{40, "\xe2\x96\x88", "\xe2\x96\x88", " ", "|", "|"}, &live_,
                                       clock_);
}

std::unique_ptr<Spinner> Output::newSpinner(const std::string& description) {
  return std::make_unique<Spinner>(out_, description);
}

void Output::step(int index, int total, const std::string& message) {
  print(out_, format("[%d/%d] %s\n", index, total, visibleText(message)));
}

// Spaces around the answer and its letter case do not matter, so " Y " is a yes, while "yes" is
// not. End of input or a failed read ends the answer as a newline does; with nothing typed that
// means no.
bool Output::confirm(const std::string& question) {
  print(out_, format("%s [y/N]: ", visibleText(question)));
  std::string answer;
  // Read one byte at a time, so that whatever follows the newline stays in the descriptor for the
  // next reader.
  char c;
  while (::read(inputFd_, &c, 1) == 1 && c != '\n') answer += c;
  return toLower(trim(answer)) == "y";
}

}  // namespace qh::util
