// The data-access objects of a replay database (the seventeen tables of the recorded run and
// REPLAY_STEP, which a replay reads), made on one connection in the order their dependencies need,
// and kept in the list whose order table creation and the saving of counters follow.
#pragma once

#include "adapter/replay/base_dao.h"
#include "adapter/replay/record_daos.h"
#include "adapter/replay/step_dao.h"
#include "adapter/replay/timeline_daos.h"
#include "adapter/replay/variable_dao.h"
#include "adapter/replay/variable_moment_daos.h"

#include <memory>
#include <vector>

struct ReplayDaos {
    explicit ReplayDaos(ReplayDatabase* database);

    // The tables alone; their indexes follow the rows (replay::DeriveReplayData, which the import
    // of a log runs before it commits).
    void createTables();
    void saveSequences();

    std::unique_ptr<ReplayOrxSeqDAO> orxSeq;
    std::unique_ptr<ReplayExecutionDAO> execution;
    std::unique_ptr<ReplayExecutionSourceDAO> executionSource;
    std::unique_ptr<ReplayFunctionDAO> function;
    std::unique_ptr<ReplaySourceDAO> source;
    std::unique_ptr<ReplayStackFrameDAO> stackFrame;
    std::unique_ptr<ReplayStackMomentDAO> stackMoment;
    std::unique_ptr<ReplayTargetDAO> target;
    std::unique_ptr<ReplayThreadDAO> thread;
    std::unique_ptr<ReplayTimeLineDAO> timeLine;
    std::unique_ptr<ReplayContextDAO> context;
    std::unique_ptr<ReplayVariableMomentDAO> variableMoment;
    std::unique_ptr<ReplayVariableValueDAO> variableValue;
    std::unique_ptr<ReplayVariableDAO> variable;
    std::unique_ptr<ReplayTableMomentDAO> tableMoment;
    std::unique_ptr<ReplayTableDAO> table;
    std::unique_ptr<ReplayTableMemberDAO> tableMember;
    std::unique_ptr<ReplayStepDAO> step;

    // execution, execution source, function, source, stack frame, stack moment, table moment,
    // table member, table, target, sequence, thread, timeline, variable, variable moment,
    // variable value, context, replay step.
    std::vector<BaseDAO*> list;
};
