#pragma once
// The steps of a command line, in order: one button of the window each, and Verify.

#include "ops/flash_session.h"

#include <string>
#include <vector>

namespace zelvo {

/// Every kind but Verify is a button of the window; Verify is the command line's own.
enum class StepKind { Download, Erase, BlankCheck, WriteVerify, ReadCompare, Verify, Auto, Copy };

struct Step {
    StepKind kind = StepKind::Download;
    std::string name; ///< as written on the command line ("blank-check")
    // copy only: the words that follow it
    std::string start;
    std::string end;
    std::string outFile;
    /// Auto and Write + Verify only: the written blocks are read back at the end.
    bool readBack = false;
};

struct StepParse {
    std::vector<Step> steps;
    std::string error; ///< empty when the words are a valid step list
};

/// Reads the step words: names, "copy" with its three words, and the rule that a step needing
/// the loader comes after a download or auto (the buttons would be disabled otherwise).
StepParse parseSteps(const std::vector<std::string>& words);

/// Marks every Auto and Write + Verify of `steps` to read back what it wrote when `on`, unless a
/// Verify or Read + Compare follows it before the next step that writes or erases (it reads the
/// flash back anyway).
void markReadBacks(std::vector<Step>& steps, bool on);

/// The operation of a step's button (Copy's is the session's copyRange).
Operation operationOf(StepKind kind);
/// Whether the step's button is enabled only while the loader runs.
bool needsLoader(StepKind kind);
/// Whether the step reads the Write File field.
bool usesWriteFile(StepKind kind);

} // namespace zelvo
