// Protocol records of the app-server connection.
//
// The wire envelope:
//   Request                 what the client writes; encode_request(req, out) appends its
//                           compact line text (without the line feed)
//   Incoming                what the client reads; decode_incoming(line) -> Incoming or
//                           the reason the line was refused
//   RpcError                the error object of a reply: code_text(), is_config_error(),
//                           synthetic(code, message), debug_text()
// Request parameters, each with `Json encode(const X&)` giving the params object:
//   InitializeParams (ClientInfo, ClientCapabilities), SessionStartParams (AgentConfig,
//   WorktreeInput), RuntimeReadParams, TurnStartParams, TurnEnqueueParams,
//   TurnInputEntry, TurnQueueReplaceParams, TurnQueueRemoveParams, TurnQueueSteerParams,
//   TurnInterruptParams, SessionShellCommandParams, FeedbackShouldShowParams,
//   FeedbackRecordParams, TelemetryRecordParams, NarrationSummarizeParams,
//   WorktreeRemoveParams
// Message content:
//   ContentBlock (Text, Image): encode, and record::decode<ContentBlock>(json)
// Session state and small results, each read with record::decode<X>(json):
//   PublicSessionState (PublicSession, PublicSessionWorktree, TokenUsage,
//   PublicRetryState, child sessions), WorkspaceUntrustedConfigResponse,
//   FeedbackShouldShowResponse, NarrationSummarizeResponse, WorktreeRemoveResponse
// History entries (decoding never fails):
//   HistoryEntry::from_value(json), HistoryEntry::in_progress(), StoredEntry (the raw
//   object kept beside its typed form), MessageContent, deserialize_message_content
//
// Encoding rules: members in declaration order; optional members are either left out
// or written as null, record by record as noted below; floating-point values that are
// not finite are written as null; JsonMap members are written in ascending byte order
// of their keys.
#pragma once

#include "server/types_envelope.hpp"
#include "server/types_history.hpp"
#include "server/types_params.hpp"
#include "server/types_state.hpp"

// The child-session record completes PublicSessionState.
#include "server/proto_children.hpp"
