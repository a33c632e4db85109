/*
 * Owns one DAO per table on a shared connection and runs table creation and counter saving over
 * all of them.
 */
#include "adapter/replay/replay_daos.h"

// Members are built in declaration order, so each DAO passed by pointer (executionSource, source,
// stackFrame, stackMoment, context, variableValue, variableMoment) must be declared before its
// user; reordering the header would hand over a pointer from a member not yet built.
ReplayDaos::ReplayDaos(ReplayDatabase* database)
    : orxSeq(std::make_unique<ReplayOrxSeqDAO>(database)),
      execution(std::make_unique<ReplayExecutionDAO>(database)),
      executionSource(std::make_unique<ReplayExecutionSourceDAO>(database)),
      function(std::make_unique<ReplayFunctionDAO>(database)),
      source(std::make_unique<ReplaySourceDAO>(database, executionSource.get())),
      stackFrame(std::make_unique<ReplayStackFrameDAO>(database)),
      stackMoment(std::make_unique<ReplayStackMomentDAO>(database)),
      target(std::make_unique<ReplayTargetDAO>(database)),
      thread(std::make_unique<ReplayThreadDAO>(database)),
      timeLine(std::make_unique<ReplayTimeLineDAO>(database, source.get(), stackFrame.get(),
                                                   stackMoment.get())),
      context(std::make_unique<ReplayContextDAO>(database)),
      variableMoment(std::make_unique<ReplayVariableMomentDAO>(database, context.get())),
      variableValue(std::make_unique<ReplayVariableValueDAO>(database)),
      variable(std::make_unique<ReplayVariableDAO>(database, variableValue.get(),
                                                   variableMoment.get())),
      tableMoment(std::make_unique<ReplayTableMomentDAO>(database)),
      table(std::make_unique<ReplayTableDAO>(database)),
      tableMember(std::make_unique<ReplayTableMemberDAO>(database)),
      step(std::make_unique<ReplayStepDAO>(database)),
      list{execution.get(),  executionSource.get(), function.get(),       source.get(),
           stackFrame.get(), stackMoment.get(),     tableMoment.get(),    tableMember.get(),
           table.get(),      target.get(),          orxSeq.get(),         thread.get(),
           timeLine.get(),   variable.get(),        variableMoment.get(), variableValue.get(),
           context.get(),    step.get()} {}

// Each DAO in list order; the order is that of list, not of the members.
void ReplayDaos::createTables() {
    for (BaseDAO* dao : list)
        dao->createTable();
}

// Each DAO in list order writes its counter.
void ReplayDaos::saveSequences() {
    for (BaseDAO* dao : list)
        dao->saveSequence();
}
