select
    orders.customer_id,
    count(*) as order_count,
    min(orders.order_date) as first_order_date,
    max(orders.order_date) as last_order_date,
    sum(totals.order_total) as lifetime_value
from SHOP_DEV.analytics_staging.stg_orders as orders
join SHOP_DEV.analytics_intermediate.int_order_totals as totals
    on totals.order_id = orders.order_id
group by orders.customer_id
