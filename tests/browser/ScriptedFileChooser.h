#pragma once

#include "browser/FileChooser.h"

#include <QList>
#include <QStringList>

#include <deque>
#include <optional>

namespace loomcast::test {

// Answers the file questions from queues filled by the test and records every question.
// An empty queue answers "cancelled".
class ScriptedFileChooser final : public FileChooser
{
public:
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<QString>> folderAnswers;
    std::deque<ReplaceChoice> replaceAnswers;

    QList<SaveRequest> saveRequests;
    QList<FolderRequest> folderRequests;
    QList<QStringList> replaceQuestions;

    int questions() const { return int(saveRequests.size() + folderRequests.size() + replaceQuestions.size()); }

    QCoro::Task<std::optional<QString>> chooseSaveFile(SaveRequest request) override
    {
        saveRequests.append(request);
        co_return take(saveAnswers);
    }
    QCoro::Task<std::optional<QString>> chooseFolder(FolderRequest request) override
    {
        folderRequests.append(request);
        co_return take(folderAnswers);
    }
    QCoro::Task<ReplaceChoice> confirmReplace(QString, QStringList existingNames) override
    {
        replaceQuestions.append(existingNames);
        if (replaceAnswers.empty())
            co_return ReplaceChoice::Cancel;
        const ReplaceChoice choice = replaceAnswers.front();
        replaceAnswers.pop_front();
        co_return choice;
    }

private:
    static std::optional<QString> take(std::deque<std::optional<QString>> &answers)
    {
        if (answers.empty())
            return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace loomcast::test
