#pragma once
// TSQLDataSet: an SQL dataset whose text is `CommandText`; the provider's dataset. A new text
// releases the statement; reopening with the same text runs the prepared statement again. It
// reads the index metadata of single-table texts (GetMetadata on) for key fields and order.

#include <string>
#include <vector>

#include "data/sql/CustomSQLDataSet.h"

namespace tarnwick::sql {

class TSQLDataSet : public TCustomSQLDataSet {
public:
    explicit TSQLDataSet(TComponent* owner = nullptr);
    ~TSQLDataSet() override;

    // Fails with "Cannot perform this operation on an open dataset" while open (unless unchanged).
    void SetCommandText(const std::string& text);
    void PSSetCommandText(const std::string& text) override;

protected:
    std::string PrepareText() const override;

private:
    // What the last text before the current one was read into: texts often take turns.
    struct TParsedText {
        std::string Text;
        std::string Native;  // the text with positional markers; empty when it has no parameters
        std::vector<std::string> Names;
    };
    TParsedText parsed_, parsedBefore_;
};

}  // namespace tarnwick::sql
