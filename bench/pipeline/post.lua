-- POSTs the ad request in AD_REQUEST_FILE (to AD_REQUEST_PATH, /ssp_request by
-- default). With DSP_HOSTS set, "DSPHOST" in the
-- body is replaced per request by 127.0.0.1 ... 127.0.0.N in turn, so the
-- service's client sees N bidder hosts. With PACE_MS set, every connection waits
-- a random pause averaging that long before each request: a lower rate with
-- arrivals spread out, not all connections firing together.
local f = assert(io.open(os.getenv("AD_REQUEST_FILE"), "rb"))
local template = f:read("*a")
f:close()
local hosts = tonumber(os.getenv("DSP_HOSTS") or "0")
local pace = tonumber(os.getenv("PACE_MS") or "0")
local n = 0
local headers = { ["Content-Type"] = "application/json" }
local path = os.getenv("AD_REQUEST_PATH") or "/ssp_request"

request = function()
    local body = template
    if hosts > 0 then
        n = n + 1
        body = string.gsub(template, "DSPHOST", "127.0.0." .. (n % hosts + 1))
    end
    return wrk.format("POST", path, headers, body)
end

if pace > 0 then
    delay = function()
        return math.random(0, 2 * pace)
    end
end

-- With COUNT_ADS set, answers are sorted into those carrying an ad and the rest,
-- summed over wrk's threads at the end.
if os.getenv("COUNT_ADS") then
    local threads = {}
    setup = function(thread)
        table.insert(threads, thread)
    end
    init = function()
        with_ad = 0
        without_ad = 0
    end
    response = function(status, headers, body)
        if status == 200 and string.find(body, '"ads":{"', 1, true) then
            with_ad = with_ad + 1
        else
            without_ad = without_ad + 1
        end
    end
    done = function()
        local with, without = 0, 0
        for _, thread in ipairs(threads) do
            with = with + thread:get("with_ad")
            without = without + thread:get("without_ad")
        end
        io.write(string.format("answers with an ad: %d, without: %d\n", with, without))
    end
end
