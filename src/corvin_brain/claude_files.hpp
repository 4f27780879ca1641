#pragma once
// Claude Code's own files in the home folder: project trust in ~/.claude.json
// and the session transcripts under ~/.claude/projects.
#include <optional>
#include <string>
#include <vector>

namespace vantrel::corvin_brain {

// The working folder's text with every "/", ":" and "\" made "-".
std::string claude_project_folder_name(const std::string& cwd);

// Marks each path trusted and onboarded. Throws platform::CommandError.
void trust_projects(const std::string& home, const std::vector<std::string>& paths);

// The transcript's text, or nullopt when there is none. Throws platform::CommandError.
std::optional<std::string> read_session(const std::string& home, const std::string& session_id,
                                        const std::optional<std::string>& cwd);

}  // namespace vantrel::corvin_brain
