// Written by `npm run contract` from command-contract.json, the contract the native build writes
// from its command table. Do not edit: change the table and run it again.
export const COMMAND_CONTRACT = {
  "commands": [
    {
      "name": "pkce_pair",
      "args": [],
      "raw_body": false,
      "result": {
        "object": {
          "verifier": "string",
          "challenge": "string",
          "state": "string"
        }
      }
    },
    {
      "name": "secure_get",
      "args": [
        {
          "name": "key",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": {
        "nullable": "string"
      }
    },
    {
      "name": "secure_set",
      "args": [
        {
          "name": "key",
          "kind": "text"
        },
        {
          "name": "value",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "secure_delete",
      "args": [
        {
          "name": "key",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "loopback_listen",
      "args": [
        {
          "name": "redirectUris",
          "kind": "texts"
        },
        {
          "name": "timeoutSecs",
          "kind": "u64"
        }
      ],
      "raw_body": false,
      "result": {
        "object": {
          "id": "string",
          "redirect_uri": "string"
        }
      }
    },
    {
      "name": "loopback_wait",
      "args": [
        {
          "name": "id",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "save_download",
      "args": [],
      "raw_body": true,
      "result": {
        "nullable": "string"
      }
    },
    {
      "name": "notify",
      "args": [
        {
          "name": "id",
          "kind": "text"
        },
        {
          "name": "title",
          "kind": "text"
        },
        {
          "name": "body",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "show_window",
      "args": [],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "set_tray_items",
      "args": [
        {
          "name": "items",
          "kind": "tray_items"
        },
        {
          "name": "decisions",
          "kind": "u32"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "set_attention_count",
      "args": [
        {
          "name": "count",
          "kind": "u32"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "deeplink_take",
      "args": [],
      "raw_body": false,
      "result": {
        "array": "string"
      }
    },
    {
      "name": "mcp_ready",
      "args": [],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "mcp_executable",
      "args": [],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "mcp_result",
      "args": [
        {
          "name": "id",
          "kind": "u64"
        },
        {
          "name": "text",
          "kind": "text"
        },
        {
          "name": "isError",
          "kind": "bool"
        },
        {
          "name": "imagePng",
          "kind": "opt_text"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "aitools_status",
      "args": [],
      "raw_body": false,
      "result": {
        "array": {
          "object": {
            "id": "string",
            "name": "string",
            "found": {
              "nullable": "string"
            },
            "config_path": "string",
            "link": "string",
            "command": {
              "nullable": "string"
            },
            "problem": {
              "nullable": "string"
            }
          }
        }
      }
    },
    {
      "name": "aitools_preview",
      "args": [
        {
          "name": "id",
          "kind": "text"
        },
        {
          "name": "connect",
          "kind": "bool"
        }
      ],
      "raw_body": false,
      "result": {
        "object": {
          "id": "string",
          "config_path": "string",
          "diff": "string",
          "changes": "boolean",
          "backup_path": {
            "nullable": "string"
          },
          "command": {
            "nullable": "string"
          }
        }
      }
    },
    {
      "name": "aitools_apply",
      "args": [
        {
          "name": "id",
          "kind": "text"
        },
        {
          "name": "connect",
          "kind": "bool"
        }
      ],
      "raw_body": false,
      "result": {
        "object": {
          "id": "string",
          "changed": "boolean",
          "backup_path": {
            "nullable": "string"
          },
          "how": "string"
        }
      }
    },
    {
      "name": "computer_use_permissions",
      "args": [],
      "raw_body": false,
      "result": {
        "object": {
          "platform": "string",
          "screenRecording": "string",
          "accessibility": "string"
        }
      }
    },
    {
      "name": "computer_use_open_settings",
      "args": [
        {
          "name": "which",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "computer_use_perform",
      "args": [
        {
          "name": "payload",
          "kind": "computer_use"
        }
      ],
      "raw_body": false,
      "result": {
        "object": {
          "text": "string",
          "isError": "boolean"
        }
      }
    },
    {
      "name": "computer_use_set_gate",
      "args": [
        {
          "name": "signedIn",
          "kind": "bool"
        },
        {
          "name": "enabled",
          "kind": "bool"
        },
        {
          "name": "allowed",
          "kind": "texts"
        },
        {
          "name": "epoch",
          "kind": "u64"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "local_engine_status",
      "args": [],
      "raw_body": false,
      "result": {
        "object": {
          "os": "string",
          "arch": "string",
          "needs_vm": "boolean",
          "lima": {
            "nullable": {
              "object": {
                "path": "string",
                "version": {
                  "nullable": "string"
                }
              }
            }
          },
          "vm": {
            "nullable": {
              "object": {
                "name": "string",
                "status": "string",
                "arch": {
                  "nullable": "string"
                },
                "cpus": {
                  "nullable": "number"
                },
                "memory_bytes": {
                  "nullable": "number"
                }
              }
            }
          },
          "other_engines": {
            "array": {
              "object": {
                "id": "string",
                "label": "string",
                "tool": {
                  "nullable": {
                    "object": {
                      "path": "string",
                      "version": {
                        "nullable": "string"
                      }
                    }
                  }
                }
              }
            }
          }
        }
      }
    },
    {
      "name": "acp_engines",
      "args": [],
      "raw_body": false,
      "result": {
        "array": {
          "object": {
            "id": "string",
            "label": "string",
            "installed": "boolean",
            "launchable": "boolean"
          }
        }
      }
    },
    {
      "name": "acp_start",
      "args": [
        {
          "name": "engine",
          "kind": "text"
        },
        {
          "name": "cwd",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "acp_send",
      "args": [
        {
          "name": "handle",
          "kind": "text"
        },
        {
          "name": "message",
          "kind": "value"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "acp_stop",
      "args": [
        {
          "name": "handle",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "acp_list",
      "args": [],
      "raw_body": false,
      "result": {
        "array": "string"
      }
    },
    {
      "name": "lima_info",
      "args": [],
      "raw_body": false,
      "result": {
        "object": {
          "limactl": {
            "nullable": "string"
          },
          "version": {
            "nullable": "string"
          },
          "app_managed": "boolean",
          "lima_home": "string",
          "vm": {
            "nullable": {
              "object": {
                "status": "string",
                "arch": {
                  "nullable": "string"
                },
                "cpus": {
                  "nullable": "number"
                },
                "memory_bytes": {
                  "nullable": "number"
                },
                "disk_bytes": {
                  "nullable": "number"
                },
                "used_bytes": {
                  "nullable": "number"
                },
                "vm_type": {
                  "nullable": "string"
                }
              }
            }
          }
        }
      }
    },
    {
      "name": "lima_install",
      "args": [],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "lima_create",
      "args": [
        {
          "name": "cpus",
          "kind": "u32"
        },
        {
          "name": "memoryGib",
          "kind": "u32"
        },
        {
          "name": "diskGib",
          "kind": "u32"
        },
        {
          "name": "operation",
          "kind": "opt_text"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "lima_start",
      "args": [],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "lima_stop",
      "args": [],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "lima_delete",
      "args": [],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "lima_set_resources",
      "args": [
        {
          "name": "cpus",
          "kind": "u32"
        },
        {
          "name": "memoryGib",
          "kind": "u32"
        },
        {
          "name": "diskGib",
          "kind": "opt_u32"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "lima_logs",
      "args": [
        {
          "name": "lines",
          "kind": "opt_u64"
        }
      ],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "lima_cancel",
      "args": [
        {
          "name": "operation",
          "kind": "opt_text"
        }
      ],
      "raw_body": false,
      "result": "boolean"
    },
    {
      "name": "broker_status",
      "args": [],
      "raw_body": false,
      "result": {
        "object": {
          "vm_running": "boolean",
          "image_digest": {
            "nullable": "string"
          },
          "image_arch": {
            "nullable": "string"
          },
          "container": "string",
          "started_at": {
            "nullable": "string"
          },
          "instance_uuid": {
            "nullable": "string"
          },
          "group_uuid": {
            "nullable": "string"
          }
        }
      }
    },
    {
      "name": "broker_pull_acr",
      "args": [
        {
          "name": "registry",
          "kind": "text"
        },
        {
          "name": "reference",
          "kind": "text"
        },
        {
          "name": "operation",
          "kind": "opt_text"
        }
      ],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "broker_load_image",
      "args": [
        {
          "name": "path",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "broker_start",
      "args": [
        {
          "name": "token",
          "kind": "text"
        },
        {
          "name": "groupUuid",
          "kind": "text"
        },
        {
          "name": "maxConcurrency",
          "kind": "u32"
        },
        {
          "name": "repositoryAcquisition",
          "kind": "bool"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "broker_stop",
      "args": [],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "broker_logs",
      "args": [
        {
          "name": "lines",
          "kind": "opt_u32"
        }
      ],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "plim_resolve_link",
      "args": [
        {
          "name": "link",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": {
        "object": {
          "client_key": "string",
          "app_name": {
            "nullable": "string"
          },
          "identity_app_uuid": {
            "nullable": "string"
          },
          "chat_url": "string",
          "logo_url": {
            "nullable": "string"
          }
        }
      }
    },
    {
      "name": "plim_open",
      "args": [
        {
          "name": "connection",
          "kind": "text"
        },
        {
          "name": "clientKey",
          "kind": "text"
        },
        {
          "name": "token",
          "kind": "text"
        },
        {
          "name": "displayName",
          "kind": "opt_text"
        }
      ],
      "raw_body": false,
      "result": {
        "object": {
          "public_key": "string",
          "bootstrap": "json",
          "state_data": "json",
          "session": "number"
        }
      }
    },
    {
      "name": "plim_close",
      "args": [
        {
          "name": "connection",
          "kind": "text"
        },
        {
          "name": "session",
          "kind": "opt_u32"
        }
      ],
      "raw_body": false,
      "result": "null"
    },
    {
      "name": "plim_sign",
      "args": [
        {
          "name": "connection",
          "kind": "text"
        },
        {
          "name": "event",
          "kind": "event"
        }
      ],
      "raw_body": false,
      "result": {
        "object": {
          "id": "string",
          "pubkey": "string",
          "created_at": "number",
          "kind": "number",
          "tags": {
            "array": {
              "array": "string"
            }
          },
          "content": "string",
          "sig": "string"
        }
      }
    },
    {
      "name": "plim_encrypt_self",
      "args": [
        {
          "name": "connection",
          "kind": "text"
        },
        {
          "name": "plaintext",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "plim_decrypt_self",
      "args": [
        {
          "name": "connection",
          "kind": "text"
        },
        {
          "name": "payload",
          "kind": "text"
        }
      ],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "plim_user_agent",
      "args": [],
      "raw_body": false,
      "result": "string"
    },
    {
      "name": "plim_verify_events",
      "args": [
        {
          "name": "events",
          "kind": "value"
        }
      ],
      "raw_body": false,
      "result": {
        "array": "boolean"
      }
    }
  ],
  "events": [
    "acp://exit",
    "acp://message",
    "deep-link://new-url",
    "deeplink://pending",
    "lima://progress",
    "mcp://call",
    "navigate",
    "notification://clicked",
    "vistrel://tick"
  ],
  "plugin_operations": [
    "plugin:app|bundle_type",
    "plugin:app|framework_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:http|fetch",
    "plugin:http|fetch_cancel",
    "plugin:http|fetch_cancel_body",
    "plugin:http|fetch_read_body",
    "plugin:http|fetch_send",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:log|log",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:os|arch",
    "plugin:os|exe_extension",
    "plugin:os|family",
    "plugin:os|hostname",
    "plugin:os|locale",
    "plugin:os|os_type",
    "plugin:os|platform",
    "plugin:os|version",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:websocket|connect",
    "plugin:websocket|send",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window-state|filename",
    "plugin:window-state|restore_state",
    "plugin:window-state|save_window_state",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_size",
    "plugin:window|set_theme",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title"
  ]
} as const;
