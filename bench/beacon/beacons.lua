-- GETs "/imp_url" with the beacon queries of BEACON_FILE (one a line, made by
-- signed_beacons in bench/lib.sh), each of wrk's WRK_THREADS threads its own share of
-- them in turn, so that every request is a beacon of its own: the service records a
-- repeat nowhere. A thread past the end of its share starts it again, and those
-- requests are repeats (counted in orvane_beacons_duplicate_total, no row).
local count = 0
setup = function(thread)
    thread:set("index", count)
    count = count + 1
end

init = function()
    local stride = tonumber(os.getenv("WRK_THREADS") or "1")
    queries = {}
    local n = 0
    for line in io.lines(os.getenv("BEACON_FILE")) do
        if n % stride == (index or 0) then
            queries[#queries + 1] = "/imp_url?" .. line
        end
        n = n + 1
    end
    next_query = 0
end

request = function()
    next_query = next_query % #queries + 1
    return wrk.format("GET", queries[next_query])
end
