with source as (
    select * from {{ source('raw', 'orders') }}
)

select
    id as order_id,
    customer_id,
    cast(ordered_at as date) as order_date,
    lower(status) as status
from source
where status in {{ quoted_list(var('order_statuses')) }}
