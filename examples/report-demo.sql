-- A day of plausible raw statistics rows for the report demo: ad requests to five
-- DSPs over eight zones, about a quarter of them video, with a daily rhythm;
-- responses, wins and player events follow each DSP's own rates.
-- START is replaced by the first hour ("YYYY-MM-DD HH:00:00") before this runs.
DROP TABLE IF EXISTS demo_calls;
CREATE TABLE demo_calls ENGINE = Memory AS
SELECT
    number AS n,
    generateUUIDv4() AS request_id,
    toUInt16(arrayElement([1, 1, 2, 2, 2, 3, 4, 5], number % 8 + 1)) AS bidderid,
    toUInt64(arrayElement([1001, 1002, 1003, 1004, 2001, 2002, 3001, 3002], cityHash64(number, 9) % 8 + 1)) AS zoneid,
    if(cityHash64(number, 4) % 4 = 0, 'video', 'banner') AS banner_type,
    toDateTime('START') + toUInt32(86399 * (number / 40000 + 0.5 * sin(2 * pi() * number / 40000) / (2 * pi()))) AS datatime
FROM system.numbers LIMIT 40000;

INSERT INTO ssp_vx_request_stats
SELECT request_id, bidderid, zoneid, banner_type,
    arrayElement(['US', 'DE', 'GB', 'FR'], n % 4 + 1) AS country_code,
    arrayElement(['United States', 'Germany', 'United Kingdom', 'France'], n % 4 + 1),
    arrayElement(['news.example', 'sports.example', 'video.example'], zoneid % 3 + 1),
    arrayElement(['Android', 'iOS', 'Windows', 'macOS'], cityHash64(n, 5) % 4 + 1),
    '192.0.2.1', 'Mozilla/5.0', 'en', 'USD', '', '', 'Chrome', 'mobile', '', '', '', '', 1, datatime
FROM demo_calls;

INSERT INTO ssp_vx_response_stats
SELECT request_id, bidderid, zoneid, banner_type, 1, datatime + 1
FROM demo_calls WHERE cityHash64(n, 1) % 100 < 35 + 10 * bidderid;

INSERT INTO ssp_vx_win_stats (request_id, bidderid, zoneid, banner_type, win_count, imp_count, won_price, datatime)
SELECT request_id, bidderid, zoneid, banner_type, 1, 1,
    round((0.4 + (cityHash64(n, 3) % 300) / 100) * (1 + bidderid / 4) * if(banner_type = 'video', 3, 1), 2), datatime + 2
FROM demo_calls WHERE cityHash64(n, 1) % 100 < 35 + 10 * bidderid AND cityHash64(n, 2) % 100 < 30;

INSERT INTO ssp_vx_vast_stats
SELECT bidderid, zoneid, event, 1, datatime + 5
FROM demo_calls
ARRAY JOIN ['start', 'firstquartile', 'midpoint', 'thirdquartile', 'complete'] AS event,
           [92, 84, 75, 66, 58] AS reached
WHERE banner_type = 'video' AND cityHash64(n, 1) % 100 < 35 + 10 * bidderid AND cityHash64(n, 2) % 100 < 30
    AND cityHash64(n, 6) % 100 < reached;

DROP TABLE demo_calls;
