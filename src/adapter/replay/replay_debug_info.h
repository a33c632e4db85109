// The running state of one log import, shared by every data-access object of the import: the
// recorded execution, the ids the current step's rows point to and the recorded call stack.
// Texts are code-page 1252 bytes, as stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The execution described by the archive's EXECUTIONSINFO.TXT. Without a usable description the
// execution has id 0 and both recording times 0.
struct ReplayExecutionInfo {
    int id = 0;
    std::string key;
    std::int64_t recordingStart = 0; // milliseconds since 1970-01-01 UTC
    std::int64_t recordingEnd = 0;
    std::string serverAddress;
    std::string serverBuild;
    std::string environment;
    std::string startProgram;
    std::string startProgramParams;
    std::string alias;
    std::string description;
    std::string machineId;
    std::string serverName;
    std::string startSourceName;
};

struct ReplayDebugInfo {
    struct StackFrameInfo {
        int id = -1; // STACK_FRAME id
        std::string functionName;
    };

    ReplayExecutionInfo execution;
    int targetId = -1;
    int threadId = -1;
    int timelineId = -1;
    int previousTimelineId = -1;
    int sourceId = -1;
    int stackMomentId = -1;
    int stackLevel = -1;
    std::string functionName;
    std::string sourceName;
    // Bottom first; a frame is in it at most once.
    std::vector<StackFrameInfo*> frameStack;
    std::unordered_map<std::string, int> sourceIds;
    // "<source>@<function>" to its frame; owns the frames.
    std::unordered_map<std::string, std::unique_ptr<StackFrameInfo>> frameCache;
    // The frame the last pop removed; the first push sets it when empty.
    StackFrameInfo* returnedFrame = nullptr;
};
