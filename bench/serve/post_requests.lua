-- wrk script: POSTs the requests of a JSON Lines file to /v1/group, one a
-- request, in turn (each thread starts at a different line), and prints one
-- line for the bench script: requests a second, p50 and p99 latency in
-- milliseconds, failures (answers other than 2xx/3xx, and socket errors) and
-- requests.
--   wrk ... -s post_requests.lua URL -- FILE

local bodies = {}
local headers = { ["Content-Type"] = "application/json" }
local thread_count = 0

function setup(thread)
  thread_count = thread_count + 1
  thread:set("id", thread_count)
end

function init(args)
  local file = assert(io.open(args[1], "r"), "cannot read " .. tostring(args[1]))
  for line in file:lines() do
    -- Formatted once here: formatting each request as it is sent would make
    -- the load generator, not the service, the bound.
    if line ~= "" then table.insert(bodies, wrk.format("POST", "/v1/group", headers, line)) end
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
