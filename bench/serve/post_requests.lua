-- wrk script: POSTs the requests of a JSON Lines file to /v1/group, one a
-- request, in turn (each thread starts at a different line), and prints one
-- line for the bench script: requests a second, p50 and p99 latency in
-- milliseconds, failures (answers other than 2xx/3xx, and socket errors) and
-- requests.
--   wrk ... -s post_requests.lua URL -- FILE [OPTION...]
-- Options: "close" sends each request with Connection: close (a client that
-- connects anew for every request); "explain=N" sends every Nth request to
-- /v1/explain instead.

local bodies = {}
local thread_count = 0

function setup(thread)
  thread_count = thread_count + 1
  thread:set("id", thread_count)
end

function init(args)
  local headers = { ["Content-Type"] = "application/json" }
  local explain_every = 0
  for index = 2, #args do
    local option = args[index]
    if option == "close" then headers["Connection"] = "close" end
    if option:match("^explain=") then explain_every = tonumber(option:sub(9)) end
  end
  local file = assert(io.open(args[1], "r"), "cannot read " .. tostring(args[1]))
  local count = 0
  for line in file:lines() do
    -- Formatted once here: formatting each request as it is sent would make
    -- the load generator, not the service, the bound.
    if line ~= "" then
      count = count + 1
      local path = "/v1/group"
      if explain_every > 0 and count % explain_every == 0 then path = "/v1/explain" end
      table.insert(bodies, wrk.format("POST", path, headers, line))
    end
  end
  file:close()
  assert(#bodies > 0, "no requests in " .. args[1])
  next_index = ((id - 1) * 7919) % #bodies
end

function request()
  next_index = next_index % #bodies + 1
  return bodies[next_index]
end


function done(summary, latency, requests)
  local errors = summary.errors
  io.write(string.format("LOAD\t%.1f\t%.3f\t%.3f\t%d\t%d\n",
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    errors.status + errors.connect + errors.read + errors.write + errors.timeout,
    summary.requests))
end
