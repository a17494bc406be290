// The 18 demo history entries of "/stress": every kind and state of entry the
// transcript can show. Generated once; edit as JSON.
#pragma once

#include <string_view>

namespace qarv::commands::stress {

inline constexpr std::string_view kDemoHistory =
    R"json([
 {
  "id": "user-with-image",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 0,
  "updatedAt": 0,
  "generationStatus": "completed",
  "type": "message",
  "role": "user",
  "content": [
   {
    "type": "text",
    "text": "Here is a screenshot of the failure."
   },
   {
    "type": "image",
    "uri": "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
    "mediaType": "image/png",
    "altText": "demo.png"
   }
  ],
  "source": "turn_start"
 },
 {
  "id": "assistant-markdown",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 1,
  "updatedAt": 1,
  "generationStatus": "completed",
  "type": "message",
  "role": "assistant",
  "content": [
   {
    "type": "text",
    "text": "# Release notes for the demo workspace\n\nThis build brings *emphasis*, **strong text** and `inline code` together.\n\n```python\ndef greet(name):\n    return f\"hello {name}\"\n```\n\n```rust\nfn main() { println!(\"hi\"); }\n```\n\n- first bullet\n- second bullet with `code`\n  - nested bullet\n\n1. numbered one\n2. numbered two\n\n> A block quote that goes on for a while so that it wraps across more than one row of the terminal.\n\nLinks: [src/file_0.rs](file:///demo/src/file_0.rs:1) [src/file_1.rs](file:///demo/src/file_1.rs:2) [src/file_2.rs](file:///demo/src/file_2.rs:3) [src/file_3.rs](file:///demo/src/file_3.rs:4) [src/file_4.rs](file:///demo/src/file_4.rs:5) [src/file_5.rs](file:///demo/src/file_5.rs:6) [src/file_6.rs](file:///demo/src/file_6.rs:7) [src/file_7.rs](file:///demo/src/file_7.rs:8) [src/file_8.rs](file:///demo/src/file_8.rs:9) [src/file_9.rs](file:///demo/src/file_9.rs:10) [site 0](https://example.com/page/0) [site 1](https://example.com/page/1) [site 2](https://example.com/page/2) [site 3](https://example.com/page/3) [site 4](https://example.com/page/4) [site 5](https://example.com/page/5) [site 6](https://example.com/page/6) [site 7](https://example.com/page/7) [site 8](https://example.com/page/8) [site 9](https://example.com/page/9)\n\n| Key | Value |\n|---|---|\n| alpha | 1 |\n| beta | 2 |\n\n| Step | Owner | Notes |\n|---|---|---|\n| step 0 | team 0 | a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table |\n| step 1 | team 1 | a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table |\n| step 2 | team 2 | a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table |\n| step 3 | team 3 | a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table |\n| step 4 | team 4 | a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table |\n| step 5 | team 5 | a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table |\n| step 6 | team 6 | a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table |\n| step 7 | team 7 | a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table a wide cell that wraps over several rows of the table |\n\n```text\nline 000: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 001: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 002: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 003: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 004: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 005: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 006: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 007: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 008: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 009: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 010: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 011: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 012: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 013: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 014: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 015: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 016: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 017: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 018: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 019: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 020: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 021: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 022: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 023: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 024: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 025: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 026: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 027: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 028: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 029: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 030: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 031: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 032: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 033: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 034: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 035: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 036: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 037: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 038: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nline 039: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n```"
   }
  ]
 },
 {
  "id": "reasoning-completed",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 2,
  "updatedAt": 2,
  "generationStatus": "completed",
  "type": "reasoning",
  "content": [
   {
    "type": "text",
    "text": "Looking at the build log first."
   }
  ],
  "summary": [
   "Checked the build log"
  ]
 },
 {
  "id": "reasoning-live",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 3,
  "updatedAt": 3,
  "generationStatus": "in_progress",
  "type": "reasoning",
  "content": [
   {
    "type": "text",
    "text": "Still thinking about the artifact list"
   }
  ],
  "summary": []
 },
 {
  "id": "effect-pending",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 4,
  "updatedAt": 4,
  "generationStatus": "in_progress",
  "type": "effect",
  "title": "shell",
  "detail": {
   "kind": "tool",
   "toolName": "shell",
   "input": {
    "path": "src/main.rs"
   }
  },
  "state": {
   "status": "pending"
  }
 },
 {
  "id": "effect-running",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 5,
  "updatedAt": 5,
  "generationStatus": "completed",
  "type": "effect",
  "title": "edit_file",
  "detail": {
   "kind": "file_edit",
   "toolName": "edit_file",
   "input": {
    "p)json"
    R"json(ath": "src/main.rs"
   }
  },
  "state": {
   "status": "completed",
   "outputText": "色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا "
  }
 },
 {
  "id": "effect-blocked",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 6,
  "updatedAt": 6,
  "generationStatus": "in_progress",
  "type": "effect",
  "title": "shell",
  "detail": {
   "kind": "tool",
   "toolName": "shell",
   "input": {
    "path": "src/main.rs"
   }
  },
  "state": {
   "status": "blocked",
   "callbackId": "demo-callback"
  }
 },
 {
  "id": "effect-completed",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 7,
  "updatedAt": 7,
  "generationStatus": "completed",
  "type": "effect",
  "title": "read_file",
  "detail": {
   "kind": "file_read",
   "toolName": "read_file",
   "input": {
    "path": "src/main.rs"
   }
  },
  "state": {
   "status": "completed",
   "outputText": "   0 | let value_0 = 0;\n   1 | let value_1 = 1;\n   2 | let value_2 = 2;\n   3 | let value_3 = 3;\n   4 | let value_4 = 4;\n   5 | let value_5 = 5;\n   6 | let value_6 = 6;\n   7 | let value_7 = 7;\n   8 | let value_8 = 8;\n   9 | let value_9 = 9;\n  10 | let value_10 = 10;\n  11 | let value_11 = 11;\n  12 | let value_12 = 12;\n  13 | let value_13 = 13;\n  14 | let value_14 = 14;\n  15 | let value_15 = 15;\n  16 | let value_16 = 16;\n  17 | let value_17 = 17;\n  18 | let value_18 = 18;\n  19 | let value_19 = 19;\n  20 | let value_20 = 20;\n  21 | let value_21 = 21;\n  22 | let value_22 = 22;\n  23 | let value_23 = 23;\n  24 | let value_24 = 24;\n  25 | let value_25 = 25;\n  26 | let value_26 = 26;\n  27 | let value_27 = 27;\n  28 | let value_28 = 28;\n  29 | let value_29 = 29;\n  30 | let value_30 = 30;\n  31 | let value_31 = 31;\n  32 | let value_32 = 32;\n  33 | let value_33 = 33;\n  34 | let value_34 = 34;\n  35 | let value_35 = 35;\n  36 | let value_36 = 36;\n  37 | let value_37 = 37;\n  38 | let value_38 = 38;\n  39 | let value_39 = 39;\n  40 | let value_40 = 40;\n  41 | let value_41 = 41;\n  42 | let value_42 = 42;\n  43 | let value_43 = 43;\n  44 | let value_44 = 44;\n  45 | let value_45 = 45;\n  46 | let value_46 = 46;\n  47 | let value_47 = 47;\n  48 | let value_48 = 48;\n  49 | let value_49 = 49;\n  50 | let value_50 = 50;\n  51 | let value_51 = 51;\n  52 | let value_52 = 52;\n  53 | let value_53 = 53;\n  54 | let valu)json"
    R"json(e_54 = 54;\n  55 | let value_55 = 55;\n  56 | let value_56 = 56;\n  57 | let value_57 = 57;\n  58 | let value_58 = 58;\n  59 | let value_59 = 59;"
  }
 },
 {
  "id": "effect-edit",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 8,
  "updatedAt": 8,
  "generationStatus": "completed",
  "type": "effect",
  "title": "edit_file",
  "detail": {
   "kind": "file_edit",
   "toolName": "edit_file",
   "input": {
    "path": "src/main.rs",
    "old_string": "old line 0\nold line 1\nold line 2\nold line 3\nold line 4\nold line 5\nold line 6\nold line 7\nold line 8\nold line 9\nold line 10\nold line 11\nold line 12\nold line 13\nold line 14\nold line 15\nold line 16\nold line 17\nold line 18\nold line 19\nold line 20\nold line 21\nold line 22\nold line 23\nold line 24\nold line 25\nold line 26\nold line 27\nold line 28\nold line 29\nold line 30\nold line 31\nold line 32\nold line 33\nold line 34\nold line 35\nold line 36\nold line 37\nold line 38\nold line 39",
    "new_string": "new line 0 with more text\nnew line 1 with more text\nnew line 2 with more text\nnew line 3 with more text\nnew line 4 with more text\nnew line 5 with more text\nnew line 6 with more text\nnew line 7 with more text\nnew line 8 with more text\nnew line 9 with more text\nnew line 10 with more text\nnew line 11 with more text\nnew line 12 with more text\nnew line 13 with more text\nnew line 14 with more text\nnew line 15 with more text\nnew line 16 with more text\nnew line 17 with more text\nnew line 18 with more text\nnew line 19 with more text\nnew line 20 with more text\nnew line 21 with more text\nnew line 22 with more text\nnew line 23 with more text\nnew line 24 with more text\nnew line 25 with more text\nnew line 26 with more text\nnew line 27 with more text\nnew line 28 with more text\nnew line 29 with more text\nnew line 30 with more text\nnew line 31 with more text\nnew line 32 with more text\nnew line 33 with more text\nnew line 34 with more text\nnew line 35 with more text\nnew line 36 with more text\nnew line 37 with more text\nnew line 38 with more text\nnew line 39 with more text"
   }
  },
  "state": {
   "status": "completed",
   "outputText": "Edited src/main.rs"
  }
 },
 {
  "id": "effect-completed-error",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 8,
  "updatedAt": 8,
  "generationStatus": "completed",
  "type": "effect",
  "title": "shell",
  "detail": {
   "kind": "tool",
   "toolName": "shell",
   "input": {
    "path": "src/main.rs"
   }
  },
  "state": {
   "status": "completed",
   "display": {
    "success": false,
    "message": "exit status 1"
   },
   "warning": "The command wrote to stderr",
   "outputText": "error: build failed"
  }
 },
 {
  "id": "effect-failed",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 9,
  "updatedAt": 9,
  "generationStatus": "completed",
  "type": "effect",
  "title": "shell",
  "detail": {
   "kind": "tool",
   "toolName": "shell",
   "input": {
    "path": "src/main.rs"
   }
  },
  "state": {
   "status": "failed",
   "error": {
    "message": "permission denied"
   }
  }
 },
 {
  "id": "effect-cancelled",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 10,
  "updatedAt": 10,
  "generationStatus": "completed",
  "type": "effect",
  "title": "shell",
  "detail": {
   "kind": "tool",
   "toolName": "shell",
   "input": {
    "path": "src/main.rs"
   }
  },
  "state": {
   "status": "cancelled",
   "reason": "The user interrupted the turn"
  }
 },
 {
  "id": "effect-skipped",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 11,
  "updatedAt": 11,
  "generationStatus": "completed",
  "type": "effect",
  "title": "shell",
  "detail": {
   "kind": "tool",
   "toolName": "shell",
   "input": {
    "path": "src/main.rs"
   }
  },
  "state": {
   "status": "skipped",
   "reason": "Not needed after the previous step"
  }
 },
 {
  "id": "checkpoint-compaction",
  "sessionId": "demo-session",
  "turnId": "demo-turn",
  "relatedEntryId": null,
  "createdAt": 12,
  "updatedAt": 12,
  "generationStatus": "completed",
  "type": "checkpoint",
  "kind": "compaction",
  "message": "Compaction completed."
 },
 {
  "id": "effect-web-search",
  "type": "effect",
  "generationStatus": "completed",
  "title": "web_search",
  "detail": {
   "kind": "web_search",
   "toolName": "web_search",
   "input": {
    "query": "runyard build failure exit status"
   }
  },
  "state": {
   "status": "completed",
   "output": {
    "query": "runyard build failure exit status",
    "answer": "A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows A long answer that wraps across many rows ",
    "sources": [
     {
      "title": "Source 0: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/0"
     },
     {
      "title": "Source 1: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/1"
     },
     {
      "title": "Source 2: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/2"
     },
     {
      "title": "Source 3: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/3"
     },
     {
      "title": "Source 4: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/4"
     },
     {
      "title": "Source 5: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/5"
     },
     {
      "title": "Source 6: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/6"
     },
     {
      "title": "Source 7: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/7"
     },
     {
      "title": "Source 8: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/8"
     },
     {
      "title": "Source 9: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/9"
     },
     {
      "title": "Source 10: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/10"
     },
     {
      "title": "Source 11: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/11"
     },
     {
      "title": "Source 12: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/12"
     },
     {
      "title": "Source 13: a long source title t)json"
    R"json(hat needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/13"
     },
     {
      "title": "Source 14: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/14"
     },
     {
      "title": "Source 15: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/15"
     },
     {
      "title": "Source 16: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/16"
     },
     {
      "title": "Source 17: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/17"
     },
     {
      "title": "Source 18: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/18"
     },
     {
      "title": "Source 19: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/19"
     },
     {
      "title": "Source 20: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/20"
     },
     {
      "title": "Source 21: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/21"
     },
     {
      "title": "Source 22: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/22"
     },
     {
      "title": "Source 23: a long source title that needs wrapping a long source title that needs wrapping a long source title that needs wrapping ",
      "url": "https://example.com/source/23"
     }
    ]
   }
  }
 },
 {
  "id": "effect-todo",
  "type": "effect",
  "generationStatus": "completed",
  "title": "todo",
  "detail": {
   "kind": "todo",
   "toolName": "todo_write",
   "input": {
    "todos": [
     {
      "content": "Todo item 0: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "in_progress"
     },
     {
      "content": "Todo item 1: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "pending"
     },
     {
      "content": "Todo item 2: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "completed"
     },
     {
      "content": "Todo item 3: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "cancelled"
     },
     {
      "content": "Todo item 4: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "in_progress"
     },
     {
      "content": "Todo item 5: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "pending"
     },
     {
      "content": "Todo item 6: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "completed"
     },
     {
      "content": "Todo item 7: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "cancelled"
     },
     {
      "content": "Todo item 8: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "in_progress"
     },
     {
      "content": "Todo item 9: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "pending"
     },
     {
      "content": "Todo item 10: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "completed"
     },
     {
      "content": "Todo item 11: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "cancelled"
     },
     {
      "content": "Todo item 12: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "in_progress"
     },
     {
      "content": "Todo item 13: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "pending"
     },
     {
      "content": "Todo item 14: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "completed"
     },
     {
      "content": "Todo item 15: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "cancelled"
     },
     {
      "content": "Todo item 16: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "in_progress"
     },
     {
      "content": "Todo item 17: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "pending"
     },
     {
      "content": "Todo item 18: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "completed"
     },
     {
      "content": "Todo item 19: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "cancelled"
     },
     {
      "content": "Todo item 20: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "in_progress"
     },
     {
      "content": "Todo item 21: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "pending"
     },
     {
      "content": "Todo item 22: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "completed"
     },
     {
      "content": "Todo item 23: a long description of the work to do a long description of the work to do a long description of the work to do ",
      "status": "cancelled"
     }
    ]
   }
  },
  "state": {
   "status": "completed"
  }
 },
 {
  "id": "effect-write",
  "type": "effect",
  "generationStatus": "completed",
  "title": "write_file",
  "detail": {
   "kind": "file_write",
   "toolName": "write_file",
   "input": {
    "path": "notes/summary.md",
    "content": "- written line 0\n- written line 1\n- written line 2\n- written line 3\n- written line 4\n- written line 5\n- written line 6\n- written line 7\n- written line 8\n- written line 9\n- written line 10\n- written line 11\n- written line 12\n- written line 13\n- written line 14\n- written line 15\n- written line 16\n- written line 17\n- written line 18\n- written line 19\n- written line 20\n- written line 21\n- written line 22\n- written line 23\n- written line 24\n- written line 25\n- written line 26\n- written line 27\n- written line 28\n- written line 29\n- written line 30\n- written line 31\n- written line 32\n- written line 33\n- written line 34\n- written line 35\n- written line 36\n- written line 37\n)json"
    R"json(- written line 38\n- written line 39\n- written line 40\n- written line 41\n- written line 42\n- written line 43\n- written line 44\n- written line 45\n- written line 46\n- written line 47\n- written line 48\n- written line 49"
   }
  },
  "state": {
   "status": "completed",
   "outputText": "Wrote notes/summary.md"
  }
 },
 {
  "id": "reasoning-live-long",
  "type": "reasoning",
  "generationStatus": "in_progress",
  "content": [
   {
    "type": "text",
    "text": "色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on 色彩 \u001b[31mred\u001b[0m 🙂 café é שלום مرحبا and the thought goes on "
   }
  ],
  "summary": []
 }
])json";

}  // namespace qarv::commands::stress
