#include "engine/core/record_manager.h"

void TABSBaseRecordManager::WalkRecords(int32_t sessionID, TABSRecordRequest& request,
                                        const std::function<bool(TABSRecordID)>& visit) {
  for (;;) {
    TABSRecordID before = request.RecordID;
    GetRecord(sessionID, request);
    if (request.Result == grFound) {
      if (!visit(request.RecordID)) return;
    } else if (request.Result != grNotAvailable || request.RecordID == before) {
      // A record that was not available but moved the position is passed
      // over; anything else ends the walk.
      return;
    }
    request.GoToFirst = request.GoToLast = false;
  }
}
