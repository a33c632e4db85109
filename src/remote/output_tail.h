// The last lines a program wrote on one of its streams, kept within fixed bounds whatever it
// writes: gigabytes, or one line that never ends.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

class OutputTail {
public:
    static constexpr std::size_t kLines = 20;
    // A longer line keeps its start and a mark that it was cut.
    static constexpr std::size_t kLineBytes = 1000;
    static constexpr char kCutMark[] = " [...]";

    void Append(const char* data, std::size_t size);

    // The kept lines, oldest first, without their line ends; a last line not yet ended counts.
    std::vector<std::string> Lines() const;

private:
    void EndLine();

    std::deque<std::string> lines_;
    std::string open_;
    bool cut_ = false;
};
