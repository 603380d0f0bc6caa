// Taking a call's fields and giving recorded ones back, by the forms of the
// operation's row.
#include "TraceCalls.h"

#include <string.h>

namespace {

template <class Visit>
void ForEachField(const TraceField* fields, Visit visit) {
    for (int i = 0; i < MaxTraceFields && fields[i] != NoTraceField; ++i) visit(i, fields[i]);
}

}  // namespace

void TakeArguments(BoundCall& bound) {
    TraceCall& call = bound.call;
    ForEachField(BridgeOperationRows[call.op].arguments, [&](int, TraceField field) {
        if (TraceFieldRows[field].form != TraceHex) return;
        call.bytesState = bound.sent ? TraceValue : TraceNull;
        call.byteCount = bound.sent ? (call.count < MaxTraceBytes ? call.count : MaxTraceBytes) : 0;
    });
}

void TakeResults(BoundCall& bound, uint32_t status) {
    TraceCall& call = bound.call;
    call.status = status;
    ForEachField(BridgeOperationRows[call.op].results, [&](int i, TraceField field) {
        const TraceFieldPlace place = TraceFieldPlaceOf(field);
        void* out = bound.results[i];
        switch (TraceFieldRows[field].form) {
        case TraceResult:
            call.*place.state = out ? TraceValue : TraceNull;
            call.*place.value = out ? *static_cast<const uint32_t*>(out) : 0;
            break;
        case TraceHex:
            call.bytesState = status == 0 && out && call.resultState == TraceValue ? TraceValue : TraceNone;
            if (call.bytesState == TraceValue) {
                call.byteCount = call.result < call.count ? call.result : call.count;
                if (call.byteCount > MaxTraceBytes) call.byteCount = MaxTraceBytes;
            }
            break;
        case TraceQuoted:
            call.bytesState = !out ? TraceNull : status != 0 ? TraceNone : TraceValue;
            if (call.bytesState == TraceValue) {
                const void* end = memchr(out, 0, DeviceStringSize);
                call.byteCount = end ? static_cast<uint32_t>(static_cast<const uint8_t*>(end) -
                                                             static_cast<const uint8_t*>(out))
                                     : DeviceStringSize;
            }
            break;
        case TraceNumber:
        case TraceAddress: break;
        }
    });
}

const uint8_t* CallBytes(const BoundCall& bound) {
    const void* bytes = bound.sent;
    ForEachField(BridgeOperationRows[bound.call.op].results, [&](int i, TraceField field) {
        const TraceForm form = TraceFieldRows[field].form;
        if (form == TraceHex || form == TraceQuoted) bytes = bound.results[i];
    });
    return static_cast<const uint8_t*>(bytes);
}

void GiveResults(const TraceCall& recorded, const uint8_t* bytes, const BoundCall& bound) {
    ForEachField(BridgeOperationRows[recorded.op].results, [&](int i, TraceField field) {
        const TraceFieldPlace place = TraceFieldPlaceOf(field);
        void* out = bound.results[i];
        if (!out) return;
        switch (TraceFieldRows[field].form) {
        case TraceResult:
            if (recorded.*place.state == TraceValue) *static_cast<uint32_t*>(out) = recorded.*place.value;
            break;
        case TraceHex:
            if (recorded.bytesState == TraceValue) memcpy(out, bytes, recorded.byteCount);
            break;
        case TraceQuoted:
            if (recorded.bytesState == TraceValue) {
                memcpy(out, bytes, recorded.byteCount);
                if (recorded.byteCount < DeviceStringSize) static_cast<char*>(out)[recorded.byteCount] = 0;
            }
            break;
        case TraceNumber:
        case TraceAddress: break;
        }
    });
}
